// host_table/: the host's answers to the plug-in: the host functions over messages, values and output.
//
// The host side of the interface: the 24 host functions over the database,
// the value store and the outputs. The class's members are defined by the
// host table's groups: emulator.cpp the table, the handle and the
// measurement's clock, emulator_messages.cpp the message functions,
// emulator_values.cpp the value functions, emulator_output.cpp the text ones.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/busiest.h"
#include "cli/output.h"
#include "database/database.h"
#include "host_table/values.h"
#include "qorvend/host.h"

namespace qvhost {

class Emulator {
public:
    Emulator(Database database, ValueStore& values, Output& output);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The handle the plug-in passes back with every host call, and the table.
    HostHandle handle() { return this; }
    HostFunctionTable table() const;

    // Frames are sent only while the measurement runs. The clock starts here.
    void startMeasurement();
    // The same start for every node of a measurement.
    void startMeasurement(std::chrono::steady_clock::time_point start, int64_t startWallUs);
    // A node of a bus: the frames it sends go to the bus (which also does
    // --echo) as well as to the logs.
    void attachBus(SimulatedBus* bus) { bus_ = bus; }
    void stopMeasurement() { measuring_ = false; }
    bool measuring() const { return measuring_; }
    // The measurement's time: the monotonic clock since the start, or, once
    // useSimulatedTime() is called (before the start), the time the
    // measurement loop sets (the replay's clock under --fast).
    void useSimulatedTime() { simulated_ = true; }
    void setTimeUs(int64_t us) { simulatedUs_.store(us, std::memory_order_relaxed); }
    int64_t timeUs() const;
    double secondsSinceStart() const { return static_cast<double>(timeUs()) / 1e6; }
    // Wall-clock seconds since the start, whatever the measurement's time.
    double wallSecondsSinceStart() const;
    // The wall clock at the start advanced by the measurement's time.
    int64_t wallClockUs() const { return startWallUs_ + timeUs(); }

    // Names of objects the plug-in asked findObjectIndex for and the
    // database lacks. Until reportMissingObjects() they are collected and
    // then printed as one warning (`everyName`: one warning each, as any
    // later one is printed).
    void reportMissingObjects(bool everyName);

    // Counts frames the replay delivered to the plug-in.
    void countReceived(long frames) { received_ += frames; }
    long received() const { return received_; }
    long sent() const { return sent_; }
    // Frames sent per message, for the summary: "name (ID on network)" -> count,
    // the busiest thousands of identifiers; `otherFrames` gets the frames of the others.
    std::map<std::string, long> sentPerMessage(long* otherFrames = nullptr) const;

    // The messages are fixed at construction (frameDelivered looks them up
    // by a table made then); only their bytes change.
    const Database& database() const { return database_; }
    std::string networkIdentifier(int network) const;
    // A warning printed only the first time its key comes up.
    void warnOnce(const std::string& key, const std::string& message);

    // A frame delivered to the plug-in: the database message of its
    // identifier, extended flag and network (if any) takes the frame's bytes
    // as its current bytes, so that messageInit inside EveryMessage answers
    // from this frame. Called before EveryMessage; a lock is taken only for
    // a frame of a database message.
    void frameDelivered(int32_t network, uint32_t id, bool extended, const uint8_t* data, size_t length) {
        const uint32_t low = id & 0x7FFu;
        if (((idFilter_[low >> 6] >> (low & 63)) & 1u) == 0) return;
        const size_t position = messageAt(frameKey(network, id, extended));
        if (position != kNoMessage) storeFrame(position, data, length);
    }

    // The host functions, each behind its slot.
    int32_t getSetValue(int32_t opcode, uint32_t index, void* data);
    int32_t transmitMessage(int32_t network, uint32_t id, int32_t length, int32_t flags, const unsigned char* data);
    int32_t outputText(const qvchar* text);
    int32_t textQuery(const qvchar* query, qvchar* answer, int32_t capacity);
    // `values` or `rawValues` (or neither) carries the signal values; `function`
    // names the slot in warnings.
    int32_t transmitFromSignals(const char* function, int32_t kind, uint32_t index, const unsigned char* data,
                                int32_t length, int32_t network, const double* values, const int64_t* rawValues,
                                int32_t count);
    int32_t findObjectIndex(int32_t objectType, const qvchar* name, int32_t* index);
    int32_t textCommand(const qvchar* first, const qvchar* second);
    int32_t messageInit(int32_t kind, uint32_t index, unsigned char* hostInfo, int32_t* network,
                        int32_t* numDataBytes, int32_t capacity, unsigned char* hostExtra, uint32_t* id,
                        int32_t* flags, unsigned char* data, double* values, int32_t count,
                        int32_t* actualSignalMaxCount, int64_t* hostValue64, int32_t* hostValue32);
    int32_t messageRawInit(int32_t kind, uint32_t index, int64_t* rawValues, int32_t count,
                           int32_t* actualSignalMaxCount);
    int32_t getMessageName(uint32_t id, qvchar* name, int32_t capacity);
    int32_t setTypedValue(const qvchar* first, const qvchar* second, int32_t valueType, void* value);
    int32_t updateSignalsFromBytes(int32_t kind, uint32_t index, const unsigned char* data, int32_t length);
    int32_t updateBytesFromSignals(const char* function, int32_t kind, uint32_t index, const double* values,
                                   const int64_t* rawValues, int32_t count, unsigned char* data, int32_t length);

    // With several nodes: the node's name, in front of its warnings.
    void setNodeName(const std::string& name) { nodeLabel_ = "node \"" + name + "\": "; }
    // The node's place in the measurement: the sender of its frames and text.
    void setNodeIndex(int index) { nodeIndex_ = index; }
    int nodeIndex() const { return nodeIndex_; }

    // The emulator that answers host calls for `handle`, or null.
    static Emulator* fromHandle(HostHandle handle);

private:
    // The messages by (network, extended flag, identifier): open addressing
    // in a power-of-two table at most half full, so that a lookup ends at
    // the key or at an empty slot within a probe or two. A slot holds the
    // key's first message; sameKeyNext_ chains the others.
    struct KeySlot {
        uint64_t key;
        size_t message;  // position in database_.messages
    };
    // A bit per value of an identifier's low 11 bits that some message's
    // identifier has: most frames of other identifiers stop at this one
    // well-predicted test, before the table's probing.
    std::array<uint64_t, 32> idFilter_{};
    static constexpr uint64_t kEmptyKey = ~uint64_t{0};  // bits 29 and 30 of a key are never set
    static constexpr size_t kNoMessage = ~size_t{0};
    // The most data bytes of a frame (a flexible-data-rate one).
    static constexpr size_t kMaxFrameBytes = 64;
    static uint64_t frameKey(int32_t network, uint32_t id, bool extended) {
        return (uint64_t{static_cast<uint32_t>(network)} << 32) | (extended ? 0x80000000u : 0u) | (id & 0x1FFFFFFFu);
    }
    size_t slotOf(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> keyShift_);
    }
    size_t messageAt(uint64_t key) const {
        for (size_t i = slotOf(key);; i = (i + 1) & (byKey_.size() - 1)) {
            if (byKey_[i].key == key) return byKey_[i].message;
            if (byKey_[i].key == kEmptyKey) return kNoMessage;
        }
    }
    void indexMessages();
    // Makes the frame's bytes the current bytes (zeros up to its length) of
    // the message at `position` and of the others of its key.
    void storeFrame(size_t position, const uint8_t* data, size_t length);
    // One warning per message when the plug-in asks for another number of
    // values than the message has signals.
    void checkSignalCount(const Message& m, int32_t count, const char* function);
    Message* messageOrWarn(int32_t kind, uint32_t index, const char* function);
    // Flexible-data-rate frames: those of messages marked so, and all over 8
    // bytes; their length is padded with zeros to the next valid one. An
    // empty `name`: a frame of no message ("ID 123" in the summary).
    void sendFrame(const std::string& name, uint32_t id, bool extended, bool fd, int network,
                   std::vector<uint8_t> bytes);

    Database database_;
    std::vector<KeySlot> byKey_;
    // Per message: the next message of its key (several messages of a DBC
    // file may share an identifier), or kNoMessage.
    std::vector<size_t> sameKeyNext_;
    unsigned keyShift_ = 60;  // 64 - log2 of the table's size
    ValueStore& values_;
    Output& output_;
    mutable std::mutex mutex_;  // the database's messages and the counters
    std::set<std::string> warned_;
    // Frames sent by frame key; the labels are made for the summary.
    BusiestCounts sentPerKey_;  // under mutex_
    std::unordered_map<uint64_t, std::string> sentNames_;  // message names by key, under mutex_
    std::atomic<bool> measuring_{false};
    bool simulated_ = false;
    std::atomic<int64_t> simulatedUs_{0};
    void warn(const std::string& message);
    std::string nodeLabel_;
    SimulatedBus* bus_ = nullptr;
    int nodeIndex_ = 0;
    bool missingReported_ = false;   // under mutex_
    std::vector<std::string> missing_;  // "database message \"X\"", under mutex_
    std::atomic<long> sent_{0};
    std::atomic<long> received_{0};
    std::chrono::steady_clock::time_point start_;
    int64_t startWallUs_ = 0;
};

}  // namespace qvhost
