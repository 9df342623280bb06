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
// A null entry is free: the constructor claims the first one it finds, the destructor sets it back
// to null, and fromHandle scans the array. The entries are atomic because no lock guards them.
std::array<std::atomic<Emulator*>, kMaxEmulators> live{};

// The host function table: each slot finds its emulator by the handle.
#define QVH_EMULATOR(handle, failure)        \
    Emulator* emulator = Emulator::fromHandle(handle); \
    if (emulator == nullptr) return failure

// The spare entries of table() share this function and its one key, so a plug-in that calls
// several of them still causes a single warning per emulator.
int32_t QORVEND_CALL spareSlot(HostHandle handle) {
    QVH_EMULATOR(handle, 0);
    emulator->warnOnce("spare", "the plug-in called a spare host function slot; answered 0");
    return 0;
}
// The slots are free functions because the table holds plain function pointers, so the object has
// to come from the handle. Here and in the other slots an unknown handle is answered 0 before any
// other argument is looked at.
int32_t QORVEND_CALL slotGetSetValue(HostHandle handle, int32_t opcode, uint32_t index, void* data) {
    QVH_EMULATOR(handle, 0);
    return emulator->getSetValue(opcode, index, data);
}
int32_t QORVEND_CALL slotTransmitMessage(HostHandle handle, int32_t network, uint32_t id, int32_t length,
                                         int32_t flags, unsigned char* data) {
    QVH_EMULATOR(handle, 0);
    return emulator->transmitMessage(network, id, length, flags, data);
}
// The two integers after the text are accepted to match the table's signature and play no part in
// the answer.
int32_t QORVEND_CALL slotOutputText(HostHandle handle, const qvchar* text, int32_t, int32_t) {
    QVH_EMULATOR(handle, 0);
    return emulator->outputText(text);
}
int32_t QORVEND_CALL slotTextQuery(HostHandle handle, const qvchar* query, qvchar* answer, int32_t capacity) {
    QVH_EMULATOR(handle, 0);
    return emulator->textQuery(query, answer, capacity);
}
// Shares its member function with slotTransmitFromRawSignals: here the raw pointer is null, there
// the physical one, and whichever array is given decides how the bytes are encoded.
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
// The message is found by its identifier alone; the second integer is not used.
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
// Physical values go in the first array and the raw one is null; slotUpdateBytesFromRawSignals
// passes them the other way round.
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

// Keeps references to `values` and `output`, so both must outlive the emulator. The index is built
// before a slot is claimed, because from then on fromHandle can hand this object to a host call.
Emulator::Emulator(Database database, ValueStore& values, Output& output)
    : database_(std::move(database)), values_(values), output_(output) {
    indexMessages();
    // The logs name each network by its identifier.
    std::vector<std::string> interfaces;
    for (const Network& n : database_.networks) interfaces.push_back(n.identifier);
    output_.setInterfaces(std::move(interfaces));
    for (std::atomic<Emulator*>& slot : live) {
        // Reset on each pass: a failed exchange overwrites `expected` with the emulator found in
        // the slot, and the next comparison has to be against null again.
        Emulator* expected = nullptr;
        if (slot.compare_exchange_strong(expected, this)) return;
    }
    throw std::runtime_error("more than " + std::to_string(kMaxEmulators) + " nodes");
}

// Builds the lookup that messageAt and frameDelivered rely on: the hash table, the chains of
// messages with equal keys and the identifier filter. All of them store or stand for positions in
// database_.messages, so that vector must not be reordered or resized afterwards.
void Emulator::indexMessages() {
    size_t slots = 16;
    unsigned bits = 4;
    // Keeps the table at most half full, so probing always meets an empty slot and ends. 100
    // messages need 200 slots, so the size doubles from 16 to 256 and `bits` goes from 4 to 8.
    while (slots < 2 * database_.messages.size()) {
        slots *= 2;
        ++bits;
    }
    byKey_.assign(slots, KeySlot{kEmptyKey, kNoMessage});
    sameKeyNext_.assign(database_.messages.size(), kNoMessage);
    // Remembers the end of each chain, so that appending does not walk it.
    std::vector<size_t> lastOfKey(database_.messages.size(), kNoMessage);  // by the key's first message
    // slotOf keeps the top `bits` bits of the hash: with 256 slots the shift is 56 and leaves an
    // index from 0 to 255.
    keyShift_ = 64 - bits;
    for (size_t position = 0; position < database_.messages.size(); ++position) {
        Message& m = database_.messages[position];
        // Room for any frame, so that storing one never allocates.
        m.data.reserve(kMaxFrameBytes);
        const uint32_t low = m.id & 0x7FFu;
        // Identifier 0x123 is 291, which sets bit 35 of word 4. frameDelivered tests the same bit,
        // so an identifier whose bit is missed here would never have its frames stored.
        idFilter_[low >> 6] |= uint64_t{1} << (low & 63);
        const uint64_t key = frameKey(m.network, m.id, m.extended);
        // Linear probing from the hashed slot, wrapping at the end through the mask, until the key
        // itself or an empty slot turns up.
        size_t i = slotOf(key);
        while (byKey_[i].key != kEmptyKey && byKey_[i].key != key) i = (i + 1) & (slots - 1);
        if (byKey_[i].key == kEmptyKey) {
            byKey_[i] = KeySlot{key, position};
            lastOfKey[position] = position;
        } else {
            // Another message of the key (a DBC file may give one identifier
            // two names): chained after the last one, in database order.
            size_t& last = lastOfKey[byKey_[i].message];
            // With messages 3, 7 and 9 on one key, the slot holds 3, the links run 3 to 7 to 9,
            // and 9 keeps kNoMessage as the end.
            sameKeyNext_[last] = position;
            last = position;
        }
    }
}

// `position` should be the first message of its key, as messageAt returns it, since the chain only
// leads forward. Takes mutex_ itself, so a caller must not hold it.
void Emulator::storeFrame(size_t position, const uint8_t* data, size_t length) {
    std::lock_guard lock(mutex_);
    // Within the room reserved at construction: no allocation.
    for (; position != kNoMessage; position = sameKeyNext_[position]) {
        setCurrentBytes(database_.messages[position], data, std::min(length, kMaxFrameBytes));
    }
}

Emulator::~Emulator() {
    for (std::atomic<Emulator*>& slot : live) {
        Emulator* self = this;
        // Only the entry that holds this object is cleared; after that fromHandle no longer finds
        // it. `self` is set anew on each pass because a failed exchange overwrites it.
        if (slot.compare_exchange_strong(self, nullptr)) break;
    }
}

// Takes no lock, so callers that touch mutex_ release it first. The label is empty unless
// setNodeName was called.
void Emulator::warn(const std::string& message) {
    output_.warning(nodeLabel_ + message);
}

// The handle is compared with the registered emulators and is itself never dereferenced, so a
// foreign value or null just ends in a null result.
Emulator* Emulator::fromHandle(HostHandle handle) {
    for (const std::atomic<Emulator*>& slot : live) {
        // Acquire pairs with the exchange in the constructor: a thread that sees the pointer also
        // sees the finished index behind it.
        Emulator* emulator = slot.load(std::memory_order_acquire);
        if (emulator != nullptr && handle == emulator->handle()) return emulator;
    }
    return nullptr;
}

// The table holds nothing of this object; the handle passed with each call selects the emulator,
// so the tables of all nodes have the same content.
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
    // Elapsed time comes from the steady clock, which does not jump when the system time is set;
    // the system clock is read once, as the base that wallClockUs adds to.
    startMeasurement(std::chrono::steady_clock::now(),
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
}

void Emulator::startMeasurement(std::chrono::steady_clock::time_point start, int64_t startWallUs) {
    start_ = start;
    startWallUs_ = startWallUs;
    // Set last: the transmit functions test this flag before they read the clock, and the start
    // values are plain fields.
    measuring_ = true;
}

int64_t Emulator::timeUs() const {
    // Under simulated time the result is whatever setTimeUs stored last, and start_ is not
    // consulted.
    if (simulated_) return simulatedUs_.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

double Emulator::wallSecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Emulator::networkIdentifier(int network) const {
    if (network >= 0 && static_cast<size_t>(network) < database_.networks.size()) {
        return database_.networks[static_cast<size_t>(network)].identifier;
    }
    // An index outside the database still gets a label: with two networks, 5 gives "net5" and -1
    // gives "net-1".
    return "net" + std::to_string(network);
}

void Emulator::warnOnce(const std::string& key, const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        // insert reports whether the key was new, so test and entry are one step under the lock
        // and two threads cannot both print. The warning itself is printed after the lock is
        // released.
        if (!warned_.insert(key).second) return;
    }
    warn(message);
}

}  // namespace qvhost
