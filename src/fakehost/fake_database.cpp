// The fake host's database: the answers of the database functions from a
// DBC file, read and encoded by the same code as the host emulator's.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "database/database.h"
#include "qorvend/extension.h"
#include "qorvend/messages.h"
#include "qorvend/testing/fake_host.h"

namespace qvtest {

// The handlers installed by useDatabase share one of these. byName and store take no lock
// themselves; their callers hold the mutex for as long as they use the message.
class FakeDatabase {
public:
    qvhost::Database db;
    int32_t network = 0;
    mutable std::mutex mutex;

    // If several messages share a name, the first in file order is returned. The pointer refers
    // into db.messages, so that vector must not grow or be reordered while it is in use.
    qvhost::Message* byName(const std::string& name) {
        for (qvhost::Message& m : db.messages) {
            if (m.name == name) return &m;
        }
        return nullptr;
    }

    // A frame of the message, sent or received, is the current state of it
    // and of every other message of its identifier (a DBC file may give one
    // identifier several messages), as in the host emulator.
    void store(const qvhost::Message& of, const std::vector<uint8_t>& bytes) {
        // The argument is itself an element of db.messages, so its identifier is copied before the
        // loop starts changing those elements.
        const uint32_t id = of.id;
        const bool extended = of.extended;
        for (qvhost::Message& m : db.messages) {
            // Both parts must match: a standard and an extended frame with the same number are
            // different identifiers.
            if (m.id == id && m.extended == extended) qvhost::setCurrentBytes(m, bytes.data(), bytes.size());
        }
    }
};

namespace {

constexpr size_t kMaxFrameBytes = 4096;

// Zero and negative lengths become 0, and 5000 becomes 4096, so the result can be used directly as
// a pointer offset and vector size.
size_t lengthOf(int32_t length) {
    return length <= 0 ? 0 : std::min(static_cast<size_t>(length), kMaxFrameBytes);
}

// The two overloads let the templates below pick physical or raw encoding by the value type alone.
void encodeValues(const qvhost::Message& m, const double* values, size_t count, std::vector<uint8_t>& bytes) {
    qvhost::encodePhysical(m, values, count, bytes);
}
void encodeValues(const qvhost::Message& m, const int64_t* values, size_t count, std::vector<uint8_t>& bytes) {
    qvhost::encodeRaw(m, values, count, bytes);
}

// The caller's bytes with the physical or raw values encoded into them.
template <class Value>
std::vector<uint8_t> encoded(const qvhost::Message& m, const unsigned char* data, int32_t length,
                             const Value* values, int32_t count) {
    // A null data pointer is fine with length 0, because adding 0 to it gives an empty range. The
    // callers reject null with a positive length beforehand.
    std::vector<uint8_t> bytes(data, data + lengthOf(length));
    if (values != nullptr && count > 0) encodeValues(m, values, static_cast<size_t>(count), bytes);
    return bytes;
}

// Transmitting encodes the values into the given bytes; the frame "sent"
// is the message's new current state.
template <class Value>
auto transmitWith(FakeDatabase* d) {
    // Encoding works on a copy, so the caller's data stays as it was. The unnamed parameter is the
    // network, which plays no part in the answer.
    return [d](int32_t kind, uint32_t index, unsigned char* data, int32_t length, int32_t, Value* values,
               int32_t count) -> int32_t {
        std::lock_guard lock(d->mutex);
        qvhost::Message* m = d->db.messageFor(kind, index);
        if (m == nullptr || (length > 0 && data == nullptr)) return 0;
        const std::vector<uint8_t> bytes = encoded(*m, data, length, values, count);
        d->store(*m, bytes);
        return 1;
    };
}

// Updating encodes into the caller's bytes, within their length.
template <class Value>
auto updateWith(FakeDatabase* d) {
    // Nothing is stored here: the message's current state stays the same, and only the caller's
    // buffer changes.
    return [d](int32_t kind, uint32_t index, Value* values, int32_t count, unsigned char* data,
               int32_t length) -> int32_t {
        std::lock_guard lock(d->mutex);
        qvhost::Message* m = d->db.messageFor(kind, index);
        if (m == nullptr || (length > 0 && data == nullptr)) return 0;
        const std::vector<uint8_t> bytes = encoded(*m, data, length, values, count);
        // Just lengthOf(length) bytes are written back, so the caller's buffer is not overrun even
        // if encoding made the vector longer.
        std::copy_n(bytes.begin(), lengthOf(length), data);
        return 1;
    };
}

}  // namespace

void FakeHost::useDatabase(const std::string& dbcPath, int32_t network) {
    std::ifstream in(dbcPath, std::ios::binary);
    // Failing here leaves an earlier database and its handlers in place, since nothing has been
    // replaced yet.
    if (!in) throw std::runtime_error(dbcPath + ": cannot open the DBC file");
    auto database = std::make_shared<FakeDatabase>();
    database->db.source = dbcPath;
    database->db.messages = qvhost::parseDbc(in, dbcPath);
    database->network = network;
    for (size_t i = 0; i < database->db.messages.size(); ++i) {
        qvhost::Message& m = database->db.messages[i];
        m.network = network;
        // Until a frame is sent or received, the message reads as all zero bytes of its full
        // length.
        m.initialData.assign(m.length, 0);
        m.data = m.initialData;
        // Both lists receive the same index, which is why findObjectIndex can give one answer for
        // both object types.
        database->db.databaseMessages.push_back(i);
        database->db.transmitMessages.push_back(i);
    }
    database_ = database;
    // The handlers keep this plain pointer, while database_ owns the object. They are valid only
    // as long as database_ holds it; a second useDatabase call replaces the handlers along with
    // it.
    FakeDatabase* d = database.get();

    findObjectIndex = [d, this](int32_t type, const qvchar* name, int32_t* index) -> int32_t {
        // Other object types get the configurable default result, whereas an unknown name gets 0
        // and leaves *index untouched.
        if (type != OBJECT_TYPE_DATABASE_MESSAGE && type != OBJECT_TYPE_TRANSMIT_MESSAGE) return defaultResult;
        const std::string wanted = toUtf8(name);
        for (size_t i = 0; i < d->db.messages.size(); ++i) {
            if (d->db.messages[i].name == wanted) {
                if (index != nullptr) *index = static_cast<int32_t>(i);
                return 1;
            }
        }
        return 0;
    };
    messageInit = [d](int32_t kind, uint32_t index, unsigned char* hostInfo, int32_t* net, int32_t* numDataBytes,
                      int32_t capacity, unsigned char* hostExtra, uint32_t* id, int32_t* flags, unsigned char* data,
                      double* values, int32_t count, int32_t* actualCount, int64_t* hostValue64,
                      int32_t* hostValue32) -> int32_t {
        std::lock_guard lock(d->mutex);
        const qvhost::Message* m = d->db.messageFor(kind, index);
        if (m == nullptr) return 0;
        qvhost::answerMessageInit(*m, hostInfo, net, numDataBytes, capacity, hostExtra, id, flags, data, values,
                                  count, actualCount, hostValue64, hostValue32);
        return 1;
    };
    messageRawInit = [d](int32_t kind, uint32_t index, int64_t* raw, int32_t count, int32_t* actualCount) -> int32_t {
        std::lock_guard lock(d->mutex);
        const qvhost::Message* m = d->db.messageFor(kind, index);
        if (m == nullptr) return 0;
        qvhost::answerMessageRawInit(*m, raw, count, actualCount);
        return 1;
    };
    transmitFromSignals = transmitWith<double>(d);
    transmitFromRawSignals = transmitWith<int64_t>(d);
    updateSignalsFromBytes = [d](int32_t kind, uint32_t index, unsigned char* data, int32_t length) -> int32_t {
        std::lock_guard lock(d->mutex);
        qvhost::Message* m = d->db.messageFor(kind, index);
        if (m == nullptr || (length > 0 && data == nullptr)) return 0;
        // Unlike a transmit, this changes only the addressed message, not the others with the same
        // identifier.
        qvhost::setCurrentBytes(*m, data, lengthOf(length));
        return 1;
    };
    updateBytesFromSignals = updateWith<double>(d);
    updateBytesFromRawSignals = updateWith<int64_t>(d);
}

// Returns a copy taken under the lock. An empty result can mean no database, an unknown message or
// a message without data bytes.
std::vector<uint8_t> FakeHost::frame(const std::string& message) const {
    if (!database_) return {};
    std::lock_guard lock(database_->mutex);
    const qvhost::Message* m = database_->byName(message);
    return m != nullptr ? m->data : std::vector<uint8_t>();
}

std::map<std::string, double> FakeHost::signals(const std::string& message) const {
    std::map<std::string, double> out;
    if (!database_) return out;
    std::lock_guard lock(database_->mutex);
    const qvhost::Message* m = database_->byName(message);
    if (m == nullptr) return out;
    const std::vector<double> values = qvhost::decodePhysical(*m, m->data);
    // The decoded values are in the order of m->signals, so one index serves both. If two signals
    // share a name, the later one wins.
    for (size_t k = 0; k < m->signals.size(); ++k) out[m->signals[k].name] = values[k];
    return out;
}

void FakeHost::receive(const std::string& message, const std::vector<uint8_t>& bytes) {
    if (!database_) throw std::runtime_error("receive: no database (useDatabase first)");
    uint32_t id = 0;
    int32_t flags = 0;
    {
        // The lock ends with this block, before the entry point is called. A message handler may
        // transmit or read signals, which locks the same non-recursive mutex and would deadlock if
        // it were still held.
        std::lock_guard lock(database_->mutex);
        qvhost::Message* m = database_->byName(message);
        if (m == nullptr) throw std::runtime_error("receive: the database has no message \"" + message + "\"");
        // The state is stored before dispatch, so a handler that reads the message's signals sees
        // the new frame. It is stored even when the start gate then drops the event.
        database_->store(*m, bytes);
        id = m->id;
        flags = m->extended ? MSG_FLAG_EXTENDED_ID : 0;
    }
    // The entry point takes a non-const pointer; with this copy, a handler that writes to the data
    // cannot change the test's bytes.
    std::vector<uint8_t> data = bytes;
    KVTLumoExtensionEveryMessage(database_->network, id, 0, 0, static_cast<int32_t>(data.size()), flags,
                                 data.data());
}

}  // namespace qvtest
