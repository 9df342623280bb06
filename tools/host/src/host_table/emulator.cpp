// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.

#include "host_table/emulator.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "qorvend/messages.h"

namespace qvhost {

namespace {

// The emulators alive, one per node: a slot finds its emulator by the handle.
constexpr size_t kMaxEmulators = 256;
std::array<std::atomic<Emulator*>, kMaxEmulators> live{};

// getSetValue records (natural layout: 32-bit element, then the value or
// the text pointer at its own alignment).
struct IndexedDouble {
    int32_t iElement;
    int32_t unused;
    double dValue;
};
struct IndexedText {
    int32_t iElement;
    qvchar* pszText;
};

// The text buffers the library hands over for opcodes 24 and 70.
constexpr long kValueTextCapacity = 1024;
constexpr size_t kMaxFrameBytes = 64;

std::string hexId(uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(id));
    return buffer;
}

// The host function table: each slot finds its emulator by the handle.
#define QVH_EMULATOR(handle, failure)        \
    Emulator* emulator = Emulator::fromHandle(handle); \
    if (emulator == nullptr) return failure

int32_t QORVEND_CALL spareSlot(HostHandle handle) {
    QVH_EMULATOR(handle, 0);
    emulator->warnOnce("spare", "the plug-in called a spare host function slot; answered 0");
    return 0;
}
int32_t QORVEND_CALL slotGetSetValue(HostHandle handle, int32_t opcode, uint32_t index, void* data) {
    QVH_EMULATOR(handle, 0);
    return emulator->getSetValue(opcode, index, data);
}
int32_t QORVEND_CALL slotTransmitMessage(HostHandle handle, int32_t network, uint32_t id, int32_t length,
                                         int32_t flags, unsigned char* data) {
    QVH_EMULATOR(handle, 0);
    return emulator->transmitMessage(network, id, length, flags, data);
}
int32_t QORVEND_CALL slotOutputText(HostHandle handle, const qvchar* text, int32_t, int32_t) {
    QVH_EMULATOR(handle, 0);
    return emulator->outputText(text);
}
int32_t QORVEND_CALL slotTextQuery(HostHandle handle, const qvchar* query, qvchar* answer, int32_t capacity) {
    QVH_EMULATOR(handle, 0);
    return emulator->textQuery(query, answer, capacity);
}
int32_t QORVEND_CALL slotTransmitFromSignals(HostHandle handle, int32_t kind, uint32_t index, unsigned char* data,
                                             int32_t length, int32_t network, double* values, int32_t count) {
    QVH_EMULATOR(handle, 0);
    return emulator->transmitFromSignals("transmitFromSignals", kind, index, data, length, network, values, nullptr,
                                         count);
}
int32_t QORVEND_CALL slotFindObjectIndex(HostHandle handle, int32_t objectType, const qvchar* name, int32_t* index) {
    QVH_EMULATOR(handle, 0);
    return emulator->findObjectIndex(objectType, name, index);
}
int32_t QORVEND_CALL slotTextCommand(HostHandle handle, const qvchar* first, const qvchar* second) {
    QVH_EMULATOR(handle, 0);
    return emulator->textCommand(first, second);
}
int32_t QORVEND_CALL slotMessageInit(HostHandle handle, int32_t kind, uint32_t index, unsigned char* hostInfo,
                                     int32_t* network, int32_t* numDataBytes, int32_t capacity,
                                     unsigned char* hostExtra, uint32_t* id, int32_t* flags, unsigned char* data,
                                     double* values, int32_t count, int32_t* actualSignalMaxCount,
                                     int64_t* hostValue64, int32_t* hostValue32) {
    QVH_EMULATOR(handle, 0);
    return emulator->messageInit(kind, index, hostInfo, network, numDataBytes, capacity, hostExtra, id, flags, data,
                                 values, count, actualSignalMaxCount, hostValue64, hostValue32);
}
int32_t QORVEND_CALL slotMessageRawInit(HostHandle handle, int32_t kind, uint32_t index, int64_t* rawValues,
                                        int32_t count, int32_t* actualSignalMaxCount) {
    QVH_EMULATOR(handle, 0);
    return emulator->messageRawInit(kind, index, rawValues, count, actualSignalMaxCount);
}
int32_t QORVEND_CALL slotTransmitFromRawSignals(HostHandle handle, int32_t kind, uint32_t index,
                                                unsigned char* data, int32_t length, int32_t network,
                                                int64_t* rawValues, int32_t count) {
    QVH_EMULATOR(handle, 0);
    return emulator->transmitFromSignals("transmitFromRawSignals", kind, index, data, length, network, nullptr,
                                         rawValues, count);
}
int32_t QORVEND_CALL slotGetMessageName(HostHandle handle, uint32_t id, uint32_t, qvchar* name, int32_t capacity) {
    QVH_EMULATOR(handle, 0);
    return emulator->getMessageName(id, name, capacity);
}
int32_t QORVEND_CALL slotSetTypedValue(HostHandle handle, const qvchar* first, const qvchar* second,
                                       int32_t valueType, void* value) {
    QVH_EMULATOR(handle, 0);
    return emulator->setTypedValue(first, second, valueType, value);
}
int32_t QORVEND_CALL slotUpdateSignalsFromBytes(HostHandle handle, int32_t kind, uint32_t index,
                                                unsigned char* data, int32_t length) {
    QVH_EMULATOR(handle, 0);
    return emulator->updateSignalsFromBytes(kind, index, data, length);
}
int32_t QORVEND_CALL slotUpdateBytesFromSignals(HostHandle handle, int32_t kind, uint32_t index, double* values,
                                                int32_t count, unsigned char* data, int32_t length) {
    QVH_EMULATOR(handle, 0);
    return emulator->updateBytesFromSignals("updateBytesFromSignals", kind, index, values, nullptr, count, data,
                                            length);
}
int32_t QORVEND_CALL slotUpdateBytesFromRawSignals(HostHandle handle, int32_t kind, uint32_t index,
                                                   int64_t* rawValues, int32_t count, unsigned char* data,
                                                   int32_t length) {
    QVH_EMULATOR(handle, 0);
    return emulator->updateBytesFromSignals("updateBytesFromRawSignals", kind, index, nullptr, rawValues, count,
                                            data, length);
}

#undef QVH_EMULATOR

}  // namespace

Emulator::Emulator(Database database, ValueStore& values, Output& output)
    : database_(std::move(database)), values_(values), output_(output) {
    indexMessages();
    for (std::atomic<Emulator*>& slot : live) {
        Emulator* expected = nullptr;
        if (slot.compare_exchange_strong(expected, this)) return;
    }
    throw std::runtime_error("more than " + std::to_string(kMaxEmulators) + " nodes");
}

void Emulator::indexMessages() {
    size_t slots = 16;
    unsigned bits = 4;
    while (slots < 2 * database_.messages.size()) {
        slots *= 2;
        ++bits;
    }
    byKey_.assign(slots, KeySlot{kEmptyKey, kNoMessage});
    keyShift_ = 64 - bits;
    for (size_t position = 0; position < database_.messages.size(); ++position) {
        Message& m = database_.messages[position];
        // Room for any frame, so that storing one never allocates.
        m.data.reserve(kMaxFrameBytes);
        const uint32_t low = m.id & 0x7FFu;
        idFilter_[low >> 6] |= uint64_t{1} << (low & 63);
        const uint64_t key = frameKey(m.network, m.id, m.extended);
        size_t i = slotOf(key);
        while (byKey_[i].key != kEmptyKey && byKey_[i].key != key) i = (i + 1) & (slots - 1);
        // Identifiers are unique per network in both databases; were one
        // not, its first message would keep the frames.
        if (byKey_[i].key == kEmptyKey) byKey_[i] = KeySlot{key, position};
    }
}

void Emulator::storeFrame(size_t position, const uint8_t* data, size_t length) {
    std::lock_guard lock(mutex_);
    // Within the room reserved at construction: no allocation.
    setCurrentBytes(database_.messages[position], data, std::min(length, kMaxFrameBytes));
}

void Emulator::checkSignalCount(const Message& m, int32_t count, const char* function) {
    if (static_cast<size_t>(count) == m.signals.size()) return;
    warnOnce("signal count " + m.name,
             std::string(function) + ": message \"" + m.name + "\" has " + std::to_string(m.signals.size()) +
                 " signals in the database; the plug-in asked for " + std::to_string(count) + " values");
}

Emulator::~Emulator() {
    for (std::atomic<Emulator*>& slot : live) {
        Emulator* self = this;
        if (slot.compare_exchange_strong(self, nullptr)) break;
    }
}

void Emulator::warn(const std::string& message) {
    output_.warning(nodeLabel_ + message);
}

Emulator* Emulator::fromHandle(HostHandle handle) {
    for (const std::atomic<Emulator*>& slot : live) {
        Emulator* emulator = slot.load(std::memory_order_acquire);
        if (emulator != nullptr && handle == emulator->handle()) return emulator;
    }
    return nullptr;
}

HostFunctionTable Emulator::table() const {
    HostFunctionTable t{};
    t.spare0 = spareSlot;
    t.getSetValue = slotGetSetValue;
    t.transmitMessage = slotTransmitMessage;
    t.outputText = slotOutputText;
    t.textQuery = slotTextQuery;
    t.spare5 = spareSlot;
    t.spare6 = spareSlot;
    t.transmitFromSignals = slotTransmitFromSignals;
    t.findObjectIndex = slotFindObjectIndex;
    t.textCommand = slotTextCommand;
    t.messageInit = slotMessageInit;
    t.spare11 = spareSlot;
    t.spare12 = spareSlot;
    t.spare13 = spareSlot;
    t.spare14 = spareSlot;
    t.spare15 = spareSlot;
    t.messageRawInit = slotMessageRawInit;
    t.spare17 = spareSlot;
    t.transmitFromRawSignals = slotTransmitFromRawSignals;
    t.getMessageName = slotGetMessageName;
    t.setTypedValue = slotSetTypedValue;
    t.updateSignalsFromBytes = slotUpdateSignalsFromBytes;
    t.updateBytesFromSignals = slotUpdateBytesFromSignals;
    t.updateBytesFromRawSignals = slotUpdateBytesFromRawSignals;
    return t;
}

void Emulator::startMeasurement() {
    startMeasurement(std::chrono::steady_clock::now(),
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
}

void Emulator::startMeasurement(std::chrono::steady_clock::time_point start, int64_t startWallUs) {
    start_ = start;
    startWallUs_ = startWallUs;
    measuring_ = true;
}

int64_t Emulator::timeUs() const {
    if (simulated_) return simulatedUs_.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

double Emulator::wallSecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::vector<Emulator::EchoFrame> Emulator::takeEchoes() {
    std::lock_guard lock(mutex_);
    std::vector<EchoFrame> taken;
    taken.swap(echoes_);
    echoPending_.store(false, std::memory_order_release);
    return taken;
}

namespace {

// "kind \"name\"" of every object of the built-in database: the library's
// own catalogue, which a plug-in binds at Init whatever database it uses.
std::set<std::string> catalogueObjects() {
    const Database builtIn = makeDefaultDatabase();
    std::set<std::string> names;
    for (const Network& n : builtIn.networks) names.insert("network \"" + n.name + "\"");
    for (size_t i : builtIn.databaseMessages) names.insert("database message \"" + builtIn.messages[i].name + "\"");
    for (size_t i : builtIn.transmitMessages) names.insert("transmit message \"" + builtIn.messages[i].name + "\"");
    return names;
}

// "N objects ...: A, B, C and 2 more (-v lists all)"
std::string countAndFirstNames(const std::vector<std::string>& names, const std::string& what) {
    constexpr size_t kNamed = 3;
    std::string line = std::to_string(names.size()) + (names.size() == 1 ? " object " : " objects ") + what + ": ";
    for (size_t i = 0; i < names.size() && i < kNamed; ++i) line += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamed) line += " and " + std::to_string(names.size() - kNamed) + " more (-v lists all)";
    return line;
}

}  // namespace

void Emulator::reportMissingObjects(bool everyName) {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        if (missingReported_) return;
        missingReported_ = true;
        names.swap(missing_);
    }
    if (names.empty()) return;
    const std::string head = "the database (" + database_.source + ") ";
    if (everyName) {
        for (const std::string& name : names) warn(head + "has no " + name + "; the plug-in keeps its default index");
        return;
    }
    // The library's own catalogue apart from the names of the plug-in's own
    // code: a DBC file lacks the former as a rule, the latter by a mistake.
    std::vector<std::string> catalogue;
    std::vector<std::string> others;
    const std::set<std::string> builtIn = catalogueObjects();
    for (std::string& name : names) (builtIn.count(name) != 0 ? catalogue : others).push_back(std::move(name));
    if (!others.empty()) {
        warn(head + "lacks " + countAndFirstNames(others, "the plug-in asked for") +
                        "; the plug-in keeps their default indexes");
    }
    if (!catalogue.empty()) {
        warn(head + "lacks " + countAndFirstNames(catalogue, "of the library's own catalogue") +
                        "; they keep their default indexes, which matters only to a plug-in that uses them");
    }
}

std::map<std::string, long> Emulator::sentPerMessage() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, long> counts;
    for (const auto& [key, sent] : sentPerKey_) counts[sent.label] += sent.count;
    return counts;
}

std::string Emulator::networkIdentifier(int network) const {
    if (network >= 0 && static_cast<size_t>(network) < database_.networks.size()) {
        return database_.networks[static_cast<size_t>(network)].identifier;
    }
    return "net" + std::to_string(network);
}

void Emulator::warnOnce(const std::string& key, const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        if (!warned_.insert(key).second) return;
    }
    warn(message);
}

Message* Emulator::messageOrWarn(int32_t kind, uint32_t index, const char* function) {
    Message* m = database_.messageFor(kind, index);
    if (m == nullptr) {
        warnOnce(std::string("message ") + std::to_string(kind) + "/" + std::to_string(index),
                 std::string(function) + ": the database has no message of kind " + std::to_string(kind) +
                     " with index " + std::to_string(index) + "; answered 0");
    }
    return m;
}

void Emulator::sendFrame(const std::string& name, uint32_t id, bool extended, bool fd, int network,
                         std::vector<uint8_t> bytes) {
    Frame frame;
    frame.timestampUs = wallClockUs();
    frame.iface = networkIdentifier(network);
    frame.extended = extended || id > 0x7FF;
    frame.id = id & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    frame.fd = fd || bytes.size() > 8;
    if (frame.fd && bytes.size() > 8) {
        size_t padded = 64;
        for (size_t length : {12, 16, 20, 24, 32, 48, 64}) {
            if (bytes.size() <= length) {
                padded = length;
                break;
            }
        }
        if (padded != bytes.size()) {
            warnOnce("fd length " + std::to_string(bytes.size()),
                     (name.empty() ? "ID " + hexId(frame.id) : name) + ": " + std::to_string(bytes.size()) +
                         " bytes is no flexible-data-rate length; sent with zeros up to " + std::to_string(padded));
            bytes.resize(padded, 0);
        }
    }
    frame.data = std::move(bytes);
    {
        std::lock_guard lock(mutex_);
        // Keyed as the frame went out (its network, identifier and kind).
        SentCount& sent = sentPerKey_[frameKey(network, frame.id, frame.extended)];
        if (sent.count++ == 0) {
            sent.label = (name.empty() ? "ID " + hexId(frame.id) : name) + " (" + hexId(frame.id) + " on " + frame.iface + ")";
        }
    }
    ++sent_;
    if (bus_ == nullptr && echo_) {
        std::lock_guard lock(mutex_);
        echoes_.push_back(EchoFrame{network, frame.id, frame.extended, frame.timestampUs, frame.data});
        echoPending_.store(true, std::memory_order_release);
    }
    // The ASC time from the same clock reading as the frame's timestamp.
    output_.frame(frame, static_cast<double>(frame.timestampUs - startWallUs_) / 1e6, network, true);
    if (bus_ != nullptr) {
        // On a bus of nodes the bus delivers it (to this node too with
        // --echo): after its log line, so that an answer is logged after it.
        BusFrame out;
        out.network = network;
        out.id = frame.id;
        out.extended = frame.extended;
        out.fd = frame.fd;
        out.timestampUs = frame.timestampUs;
        out.data.assign(frame.data.begin(), frame.data.end());
        out.sender = busNode_;
        bus_->post(std::move(out));
    }
}

int32_t Emulator::getSetValue(int32_t opcode, uint32_t index, void* data) {
    switch (opcode) {
    case 0:
        if (data == nullptr) return 0;
        values_.setNumber(index, *static_cast<const double*>(data));
        return 1;
    case 1: {
        if (data == nullptr) return 0;
        const auto value = values_.number(index);
        *static_cast<double*>(data) = value.value_or(0.0);
        return value ? 1 : 0;
    }
    case 23: {
        if (data == nullptr) return 0;
        HostString text;
        for (const qvchar* p = static_cast<const qvchar*>(data); *p != 0 && text.size() < 1023; ++p) text += *p;
        values_.setText(index, std::move(text));
        return 1;
    }
    case 24: {
        if (data == nullptr) return 0;
        const auto text = values_.text(index);
        copyToHost(text.value_or(HostString()), static_cast<qvchar*>(data), kValueTextCapacity);
        return text ? 1 : 0;
    }
    case 67: {
        if (data == nullptr) return 0;
        const auto* record = static_cast<const IndexedDouble*>(data);
        values_.setElementNumber(index, record->iElement, record->dValue);
        return 1;
    }
    case 68: {
        if (data == nullptr) return 0;
        auto* record = static_cast<IndexedDouble*>(data);
        const auto value = values_.elementNumber(index, record->iElement);
        record->dValue = value.value_or(0.0);
        return value ? 1 : 0;
    }
    case 69: {
        if (data == nullptr) return 0;
        const auto* record = static_cast<const IndexedText*>(data);
        HostString text;
        for (const qvchar* p = record->pszText; p != nullptr && *p != 0 && text.size() < 1023; ++p) text += *p;
        values_.setElementText(index, record->iElement, std::move(text));
        return 1;
    }
    case 70: {
        if (data == nullptr) return 0;
        auto* record = static_cast<IndexedText*>(data);
        const auto text = values_.elementText(index, record->iElement);
        copyToHost(text.value_or(HostString()), record->pszText, kValueTextCapacity);
        return text ? 1 : 0;
    }
    case 16:
        // Network query: whether the network exists.
        return index < database_.networks.size() ? 1 : 0;
    default:
        break;
    }
    // Service opcodes whose answer comes back through the data: answer 0.
    if (data != nullptr) {
        auto* ints = static_cast<int32_t*>(data);
        if (opcode == 600 || opcode == 601 || opcode == 607) ints[0] = 0;
        else if (opcode == 602 || opcode == 606) ints[1] = 0;
        else if (opcode == 603) ints[2] = 0;
    }
    warnOnce("opcode " + std::to_string(opcode),
             "getSetValue: opcode " + std::to_string(opcode) + " is not emulated; answered 0");
    return 0;
}

int32_t Emulator::transmitMessage(int32_t network, uint32_t id, int32_t length, int32_t flags,
                                  const unsigned char* data) {
    if (!measuring_) return 0;
    if (length < 0 || static_cast<size_t>(length) > kMaxFrameBytes || (length > 0 && data == nullptr)) {
        warnOnce("transmit length " + std::to_string(length),
                 "transmitMessage: a frame of " + std::to_string(length) + " bytes cannot be sent (0 to 64); refused");
        return 0;
    }
    const bool extended = (flags & MSG_FLAG_EXTENDED_ID) != 0;
    // The messages are fixed at construction: their names stay where they are.
    const Message* m;
    {
        std::lock_guard lock(mutex_);
        m = database_.messageById(id & 0x1FFFFFFFu);
    }
    static const std::string kNoName;
    const std::string& name = m != nullptr ? m->name : kNoName;
    const bool fd = m != nullptr && m->fd;
    // A frame of a database message on its network (matched as sendFrame
    // writes it) is that message's current state.
    const size_t position = messageAt(frameKey(network, id, extended || id > 0x7FF));
    if (position != kNoMessage) storeFrame(position, data, static_cast<size_t>(length));
    sendFrame(name, id, extended, fd, network, std::vector<uint8_t>(data, data + length));
    return 1;
}

int32_t Emulator::outputText(const qvchar* text) {
    output_.text(toUtf8(text));
    return 1;
}

int32_t Emulator::textQuery(const qvchar* query, qvchar* answer, int32_t capacity) {
    copyToHost(HostString(), answer, capacity);
    warnOnce("textQuery", "textQuery is not emulated (first query: \"" + toUtf8(query) + "\"); answered empty");
    return 0;
}

int32_t Emulator::textCommand(const qvchar* first, const qvchar* second) {
    warnOnce("textCommand", "textCommand is not emulated (first command: \"" + toUtf8(first) + "\", \"" +
                                toUtf8(second) + "\"); answered 0");
    return 0;
}

int32_t Emulator::setTypedValue(const qvchar* first, const qvchar* second, int32_t valueType, void*) {
    warnOnce("setTypedValue", "setTypedValue is not emulated (first call: \"" + toUtf8(first) + "\", \"" +
                                  toUtf8(second) + "\", type " + std::to_string(valueType) + "); answered 0");
    return 0;
}

int32_t Emulator::findObjectIndex(int32_t objectType, const qvchar* name, int32_t* index) {
    const std::string wanted = toUtf8(name);
    const std::vector<size_t>* list = nullptr;
    const char* what = nullptr;
    if (objectType == OBJECT_TYPE_NETWORK) {
        for (size_t n = 0; n < database_.networks.size(); ++n) {
            if (database_.networks[n].name == wanted) {
                if (index != nullptr) *index = static_cast<int32_t>(n);
                return 1;
            }
        }
        what = "network";
    } else if (objectType == OBJECT_TYPE_DATABASE_MESSAGE) {
        list = &database_.databaseMessages;
        what = "database message";
    } else if (objectType == OBJECT_TYPE_TRANSMIT_MESSAGE) {
        list = &database_.transmitMessages;
        what = "transmit message";
    }
    if (list != nullptr) {
        for (size_t i = 0; i < list->size(); ++i) {
            if (database_.messages[(*list)[i]].name == wanted) {
                if (index != nullptr) *index = static_cast<int32_t>(i);
                return 1;
            }
        }
    }
    if (what == nullptr) {
        warnOnce("object type " + std::to_string(objectType),
                 "findObjectIndex: unknown object type " + std::to_string(objectType) + " (for \"" + wanted + "\")");
    } else {
        const std::string object = std::string(what) + " \"" + wanted + "\"";
        {
            std::lock_guard lock(mutex_);
            if (!warned_.insert(object).second) return 0;
            // Collected for one warning while the plug-in binds its objects.
            if (!missingReported_) {
                missing_.push_back(object);
                return 0;
            }
        }
        warn("the database (" + database_.source + ") has no " + object +
                        "; the plug-in keeps its default index");
    }
    return 0;
}

int32_t Emulator::messageInit(int32_t kind, uint32_t index, unsigned char* hostInfo, int32_t* network,
                              int32_t* numDataBytes, int32_t capacity, unsigned char* hostExtra, uint32_t* id,
                              int32_t* flags, unsigned char* data, double* values, int32_t count,
                              int32_t* actualSignalMaxCount, int64_t* hostValue64, int32_t* hostValue32) {
    Message* m = messageOrWarn(kind, index, "messageInit");
    if (m == nullptr) return 0;
    if (values != nullptr && count > 0) checkSignalCount(*m, count, "messageInit");
    std::lock_guard lock(mutex_);
    answerMessageInit(*m, hostInfo, network, numDataBytes, capacity, hostExtra, id, flags, data, values, count,
                      actualSignalMaxCount, hostValue64, hostValue32);
    return 1;
}

int32_t Emulator::messageRawInit(int32_t kind, uint32_t index, int64_t* rawValues, int32_t count,
                                 int32_t* actualSignalMaxCount) {
    Message* m = messageOrWarn(kind, index, "messageRawInit");
    if (m == nullptr) return 0;
    if (rawValues != nullptr && count > 0) checkSignalCount(*m, count, "messageRawInit");
    std::lock_guard lock(mutex_);
    answerMessageRawInit(*m, rawValues, count, actualSignalMaxCount);
    return 1;
}

int32_t Emulator::transmitFromSignals(const char* function, int32_t kind, uint32_t index, const unsigned char* data,
                                      int32_t length, int32_t network, const double* values,
                                      const int64_t* rawValues, int32_t count) {
    Message* m = messageOrWarn(kind, index, function);
    if (m == nullptr || !measuring_) return 0;
    if (length < 0 || static_cast<size_t>(length) > kMaxFrameBytes || (length > 0 && data == nullptr)) {
        warnOnce("transmit length " + std::to_string(length),
                 std::string(function) + ": a frame of " + std::to_string(length) +
                     " bytes cannot be sent (0 to 64); refused");
        return 0;
    }
    std::vector<uint8_t> bytes;
    std::string name;
    uint32_t id = 0;
    bool extended = false;
    bool fd = false;
    int net = network;
    {
        std::lock_guard lock(mutex_);
        if (kind == MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES) {
            // The message as the database defines it, on its own network.
            bytes = m->initialData;
            net = m->network;
        } else {
            bytes.assign(data, data + length);
            if (values != nullptr && count > 0) encodePhysical(*m, values, static_cast<size_t>(count), bytes);
            if (rawValues != nullptr && count > 0) encodeRaw(*m, rawValues, static_cast<size_t>(count), bytes);
        }
        if (net < 0 || static_cast<size_t>(net) >= database_.networks.size()) net = m->network;
        setCurrentBytes(*m, bytes.data(), std::min(bytes.size(), kMaxFrameBytes));
        name = m->name;
        id = m->id;
        extended = m->extended;
        fd = m->fd;
    }
    sendFrame(name, id, extended, fd, net, std::move(bytes));
    return 1;
}

int32_t Emulator::getMessageName(uint32_t id, qvchar* name, int32_t capacity) {
    if (name == nullptr || capacity <= 0) return 0;
    std::string found;
    {
        std::lock_guard lock(mutex_);
        const Message* m = database_.messageById(id & 0x1FFFFFFFu);
        if (m == nullptr) return 0;
        found = m->name;
    }
    copyToHost(toHost(found), name, capacity);
    return 1;
}

int32_t Emulator::updateSignalsFromBytes(int32_t kind, uint32_t index, const unsigned char* data, int32_t length) {
    Message* m = messageOrWarn(kind, index, "updateSignalsFromBytes");
    if (m == nullptr || length < 0 || (length > 0 && data == nullptr)) return 0;
    std::lock_guard lock(mutex_);
    setCurrentBytes(*m, data, std::min(static_cast<size_t>(length), kMaxFrameBytes));
    return 1;
}

int32_t Emulator::updateBytesFromSignals(const char* function, int32_t kind, uint32_t index, const double* values,
                                         const int64_t* rawValues, int32_t count, unsigned char* data,
                                         int32_t length) {
    Message* m = messageOrWarn(kind, index, function);
    if (m == nullptr || length < 0 || length > 4096 || (length > 0 && data == nullptr)) return 0;
    std::vector<uint8_t> bytes(data, data + length);
    {
        std::lock_guard lock(mutex_);
        if (values != nullptr && count > 0) encodePhysical(*m, values, static_cast<size_t>(count), bytes);
        if (rawValues != nullptr && count > 0) encodeRaw(*m, rawValues, static_cast<size_t>(count), bytes);
    }
    std::copy_n(bytes.begin(), static_cast<size_t>(length), data);
    return 1;
}

}  // namespace qvhost
