// database/: the DBC database library: the DBC reader, the signal codec and the database model.

#include "database/database.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "database/input_error.h"
#include "qorvend/host.h"
#include "qorvend/messages.h"

namespace qvhost {

namespace {

// Only the distinction between the two matters here: makeDefaultDatabase caps a short record's
// frame at 16 bytes and the other form's at 64. The value 4096 is never used as a length.
enum RecordForm { kShortRecord = 16, kLongRecord = 4096 };

struct TableMessage {
    const char* name;
    RecordForm record;
    std::vector<unsigned> widths;
};

// A table entry passes its widths as one parenthesised macro argument, since bare commas would
// split it. Placing this macro's name before that argument strips the parentheses: (8, 16) becomes
// 8, 16 inside the braces.
#define QVH_UNPAREN(...) __VA_ARGS__
#define QVH_RECORD_SHORT kShortRecord
#define QVH_RECORD_LONG kLongRecord

// The order of the entries is the network index that Message::network stores. The identifier is
// the table's id token turned into text.
const Network kNetworks[] = {
#define QV_NETWORK(id, name) {name, #id},
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
};

const TableMessage kDatabaseMessages[] = {
#define QV_NETWORK(id, name)
#define QV_DB_MESSAGE(name, record, widths) {#name, QVH_RECORD_##record, {QVH_UNPAREN widths}},
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
};

const char* const kTransmitMessages[] = {
#define QV_NETWORK(id, name)
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name) #name,
#include "qorvend/object_table.inc"
};

// Built-in identifiers: database message k is 0x200 + k, transmit message k
// is 0x123 + k.
constexpr uint32_t kFirstDatabaseId = 0x200;
// The two identifier ranges stay apart for up to 221 transmit messages (0x200 - 0x123); one more
// would take 0x200, the first database message's identifier.
constexpr uint32_t kFirstTransmitId = 0x123;

// The network a built-in message travels on: the last "_<network>" in its
// name (followed by its end or another '_'), else network 0.
int networkFromName(const std::vector<Network>& networks, const std::string& name) {
    int best = 0;
    size_t bestAt = 0;
    size_t bestLength = 0;
    for (size_t n = 0; n < networks.size(); ++n) {
        const std::string token = "_" + networks[n].identifier;
        for (size_t at = name.find(token); at != std::string::npos; at = name.find(token, at + 1)) {
            const size_t end = at + token.size();
            // A token must end where a name part ends: "_HS_CAN" matches in "TX_data123_HS_CAN"
            // but would not in "TX_HS_CAN2".
            if (end != name.size() && name[end] != '_') continue;
            // The rightmost match wins. At the same position the longer token wins, so an
            // identifier that merely begins another one cannot take its messages. As bestLength
            // starts at 0, a match at position 0 counts too.
            if (at > bestAt || (at == bestAt && token.size() > bestLength)) {
                best = static_cast<int>(n);
                bestAt = at;
                bestLength = token.size();
            }
        }
    }
    return best;
}

// The shortest frame length (classic or flexible data rate) holding `bytes`.
size_t frameLengthFor(size_t bytes) {
    for (size_t length : {8, 12, 16, 20, 24, 32, 48, 64}) {
        if (bytes <= length) return length;
    }
    // Anything longer than 64 bytes still gets a 64-byte frame; fitsFrame then excludes the
    // signals that reach past it.
    return 64;
}

bool fitsFrame(const Signal& signal, size_t bytes) {
    const size_t needed = bytesNeeded(signal);
    // The zero test is needed because bytesNeeded returns 0 for a signal that cannot be placed,
    // and 0 would pass as fitting any frame.
    return needed != 0 && needed <= bytes;
}

// Whether the signal counts for these bytes: it fits, and a multiplexed
// signal is selected by its multiplexor's present value, that multiplexor
// being selected in turn. (The DBC reader refuses selector cycles.)
bool selected(const Message& message, const Signal& signal, const std::vector<uint8_t>& data) {
    const Signal* s = &signal;
    // Each turn climbs one multiplexor. A chain without a cycle ends within as many turns as there
    // are signals, so the bound only matters for a cycle, which counts as not selected.
    for (size_t depth = 0; depth <= message.signals.size(); ++depth) {
        if (!fitsFrame(*s, data.size())) return false;
        if (s->selector < 0) return true;
        const Signal& multiplexor = message.signals[static_cast<size_t>(s->selector)];
        if (!fitsFrame(multiplexor, data.size())) return false;
        const int64_t value = rawToInteger(multiplexor, extractRaw(multiplexor, data.data()));
        bool inRange = false;
        // Both ends of a range are included, and one matching range is enough. A multiplexed
        // signal with no ranges is never selected.
        for (const MultiplexRange& range : s->selectedBy) inRange |= value >= range.low && value <= range.high;
        if (!inRange) return false;
        s = &multiplexor;
    }
    return false;
}

// How many multiplexors stand above the signal.
size_t depthOf(const Message& message, const Signal& signal) {
    size_t depth = 0;
    // The bound on depth ends the walk even if the selectors formed a cycle.
    for (const Signal* s = &signal; s->selector >= 0 && depth <= message.signals.size(); ++depth) {
        s = &message.signals[static_cast<size_t>(s->selector)];
    }
    return depth;
}

// Shared body of encodePhysical and encodeRaw, which differ only in the toRaw conversion. Bits of
// signals that are left out keep what data held before, so the caller decides the background by
// what it passes in.
template <class Value, class ToRaw>
void encode(const Message& message, const Value* values, size_t count, std::vector<uint8_t>& data, ToRaw toRaw) {
    // Only grows the data, filling with zeros; longer data keeps its length.
    if (data.size() < message.length) data.resize(message.length, 0);
    count = std::min(count, message.signals.size());
    // Multiplexors before the signals they select: their values decide
    // which multiplexed signals the bytes carry.
    std::vector<std::pair<size_t, size_t>> order;  // (depth, signal)
    order.reserve(count);
    for (size_t i = 0; i < count; ++i) order.emplace_back(depthOf(message, message.signals[i]), i);
    // The stable sort keeps signal order within a depth, so where signals of equal depth overlap,
    // the later one's bits prevail.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, i] : order) {
        const Signal& s = message.signals[i];
        // The test runs against the bytes as written so far, so it sees multiplexor values
        // inserted earlier in this loop. A multiplexor beyond count is not written and selects by
        // the value already in data.
        if (selected(message, s, data)) insertRaw(s, toRaw(s, values[i]), data.data());
    }
}

}  // namespace

std::optional<int> Database::findNetwork(const std::string& nameOrIdentifier) const {
    for (size_t n = 0; n < networks.size(); ++n) {
        if (networks[n].name == nameOrIdentifier || networks[n].identifier == nameOrIdentifier) {
            return static_cast<int>(n);
        }
    }
    return std::nullopt;
}

// The pointer leads into the messages vector, so adding messages can invalidate it. An unknown
// kind or an index past the list gives null.
Message* Database::messageFor(int32_t kind, uint32_t index) {
    const std::vector<size_t>* list = nullptr;
    if (kind == MESSAGE_KIND_DATABASE) list = &databaseMessages;
    else if (kind == MESSAGE_KIND_TRANSMIT || kind == MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES) list = &transmitMessages;
    if (list == nullptr || index >= list->size()) return nullptr;
    return &messages[(*list)[index]];
}

// Compares the number alone, without regard to the extended flag; among duplicates the earliest in
// the vector wins.
const Message* Database::messageById(uint32_t id) const {
    for (const Message& m : messages) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

Database makeDefaultDatabase() {
    Database db;
    db.source = "built-in";
    db.networks.assign(std::begin(kNetworks), std::end(kNetworks));
    uint32_t position = 0;
    for (const TableMessage& t : kDatabaseMessages) {
        Message m;
        m.name = t.name;
        m.id = kFirstDatabaseId + position++;
        m.network = networkFromName(db.networks, m.name);
        // Signals are packed back to back from bit 0 in Intel order. Widths 8 and 16 give start
        // bits 0 and 8 and end at bit 24, which is 3 bytes and so an 8-byte frame.
        unsigned bit = 0;
        for (size_t k = 0; k < t.widths.size(); ++k) {
            Signal s;
            s.name = "Signal" + std::to_string(k + 1);
            s.startBit = bit;
            s.length = t.widths[k];
            s.isSigned = t.widths[k] == 64;
            m.signals.push_back(s);
            bit += t.widths[k];
        }
        // Bits are rounded up to bytes, then to a frame length, then capped by record form: 140
        // bits need 18 bytes, hence a 20-byte frame, which a short record cuts to 16.
        m.length = std::min(frameLengthFor((bit + 7) / 8), static_cast<size_t>(t.record == kShortRecord ? 16 : 64));
        m.initialData.assign(m.length, 0);
        m.data = m.initialData;
        // The size is taken before the push, so it is the position the new message is about to
        // get.
        db.databaseMessages.push_back(db.messages.size());
        db.messages.push_back(std::move(m));
    }
    position = 0;
    for (const char* name : kTransmitMessages) {
        Message m;
        m.name = name;
        m.id = kFirstTransmitId + position++;
        m.network = networkFromName(db.networks, m.name);
        m.length = 8;
        m.initialData.assign(m.length, 0);
        m.data = m.initialData;
        db.transmitMessages.push_back(db.messages.size());
        db.messages.push_back(std::move(m));
    }
    return db;
}

Database makeDbcDatabase(const std::string& path, int network) {
    std::error_code error;
    // The error-code overload does not throw; if the check itself fails, the attempt to open the
    // file below decides.
    if (std::filesystem::is_directory(path, error)) throw InputError(path, 0, "is a directory, not a DBC file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the DBC file");
    Database db;
    db.source = path;
    db.networks.assign(std::begin(kNetworks), std::end(kNetworks));
    db.messages = parseDbc(in, path, &db.warnings);
    for (size_t i = 0; i < db.messages.size(); ++i) {
        Message& m = db.messages[i];
        m.network = network;
        m.initialData.assign(m.length, 0);
        m.data = m.initialData;
        // Both lists point at the same Message, so bytes stored through its transmit index are
        // also what its database index reads.
        db.databaseMessages.push_back(i);
        db.transmitMessages.push_back(i);
    }
    return db;
}

std::vector<double> decodePhysical(const Message& message, const std::vector<uint8_t>& data) {
    std::vector<double> values;
    for (const Signal& s : message.signals) {
        // An unselected signal still takes a place in the result, so that positions match
        // message.signals.
        values.push_back(selected(message, s, data) ? rawToPhysical(s, extractRaw(s, data.data())) : 0.0);
    }
    return values;
}

std::vector<int64_t> decodeRaw(const Message& message, const std::vector<uint8_t>& data) {
    std::vector<int64_t> values;
    for (const Signal& s : message.signals) {
        values.push_back(selected(message, s, data) ? rawToInteger(s, extractRaw(s, data.data())) : 0);
    }
    return values;
}

void encodePhysical(const Message& message, const double* values, size_t count, std::vector<uint8_t>& data) {
    encode(message, values, count, data, [](const Signal& s, double v) { return physicalToRaw(s, v); });
}

void encodeRaw(const Message& message, const int64_t* values, size_t count, std::vector<uint8_t>& data) {
    encode(message, values, count, data, [](const Signal& s, int64_t v) { return integerToRaw(s, v); });
}

// The source must not lie inside m.data: the resize may move that storage, and memcpy does not
// allow overlap. With a message length of 8, 3 given bytes are followed by 5 zeros, while 12 given
// bytes are all kept.
void setCurrentBytes(Message& m, const uint8_t* data, size_t length) {
    const size_t size = std::max(length, m.length);
    if (m.data.size() != size) m.data.resize(size);
    // Skipping an empty copy lets the caller pass a null pointer with length 0.
    if (length > 0) std::memcpy(m.data.data(), data, length);
    std::memset(m.data.data() + length, 0, size - length);
}

void answerMessageInit(const Message& m, unsigned char* hostInfo, int32_t* network, int32_t* numDataBytes,
                       int32_t capacity, unsigned char* hostExtra, uint32_t* id, int32_t* flags, unsigned char* data,
                       double* values, int32_t count, int32_t* actualSignalMaxCount, int64_t* hostValue64,
                       int32_t* hostValue32) {
    // A negative capacity would turn into a huge size when cast, so it counts as 0.
    const size_t cap = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    const size_t n = std::min(m.data.size(), cap);
    if (hostInfo != nullptr) std::memset(hostInfo, 0, MESSAGE_HOST_INFO_BYTES);
    if (hostExtra != nullptr) std::memset(hostExtra, 0, MESSAGE_HOST_EXTRA_BYTES);
    if (network != nullptr) *network = m.network;
    if (numDataBytes != nullptr) *numDataBytes = static_cast<int32_t>(n);
    if (id != nullptr) *id = m.id;
    if (flags != nullptr) *flags = m.extended ? MSG_FLAG_EXTENDED_ID : 0;
    if (data != nullptr && cap > 0) {
        // The whole capacity is cleared first: 8 current bytes in a 16-byte buffer leave 8 zeros
        // behind them, while numDataBytes reports 8.
        std::memset(data, 0, cap);
        std::copy_n(m.data.begin(), n, data);
    }
    if (values != nullptr && count > 0) {
        const std::vector<double> decoded = decodePhysical(m, m.data);
        // Entries past the message's last signal are not written and keep the caller's contents.
        std::copy_n(decoded.begin(), std::min(decoded.size(), static_cast<size_t>(count)), values);
    }
    // Reports the message's full number of signals even when count was too small to receive them
    // all.
    if (actualSignalMaxCount != nullptr) *actualSignalMaxCount = static_cast<int32_t>(m.signals.size());
    if (hostValue64 != nullptr) *hostValue64 = 0;
    if (hostValue32 != nullptr) *hostValue32 = 0;
}

void answerMessageRawInit(const Message& m, int64_t* rawValues, int32_t count, int32_t* actualSignalMaxCount) {
    if (rawValues != nullptr && count > 0) {
        const std::vector<int64_t> decoded = decodeRaw(m, m.data);
        std::copy_n(decoded.begin(), std::min(decoded.size(), static_cast<size_t>(count)), rawValues);
    }
    if (actualSignalMaxCount != nullptr) *actualSignalMaxCount = static_cast<int32_t>(m.signals.size());
}

}  // namespace qvhost
