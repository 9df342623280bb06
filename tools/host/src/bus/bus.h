// bus/: the simulated bus that joins a measurement's nodes, and the live buses it reaches.
//
// The simulated bus of a measurement with several nodes: the frames the
// nodes send, and those arriving from live buses, queued for the
// measurement's thread, which hands each to every node in the order they
// came; and the live buses (UDP multicast, SocketCAN) by network.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qvhost {

// A frame's bytes, up to 64, held in place: a frame on the bus costs no
// allocation.
class FrameBytes {
public:
    FrameBytes() = default;
    FrameBytes(const std::vector<uint8_t>& bytes) { assign(bytes.begin(), bytes.end()); }  // NOLINT: implicit by design
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* data() const { return bytes_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }
    // At most 64 bytes are kept.
    template <class It>
    void assign(It first, It last) {
        size_ = 0;
        for (; first != last && size_ < sizeof bytes_; ++first) bytes_[size_++] = static_cast<uint8_t>(*first);
    }
    void assign(size_t n, uint8_t value) {
        size_ = n < sizeof bytes_ ? n : sizeof bytes_;
        for (size_t i = 0; i < size_; ++i) bytes_[i] = value;
    }
    bool operator==(const FrameBytes& other) const {
        return size_ == other.size_ && std::equal(begin(), end(), other.begin());
    }

private:
    uint8_t bytes_[64] = {};
    size_t size_ = 0;
};

struct BusFrame {
    int32_t network = 0;
    uint32_t id = 0;
    bool extended = false;
    bool fd = false;
    bool bitrateSwitch = false;
    bool errorState = false;  // an FD frame's error state indicator
    bool remote = false;
    bool error = false;  // an error frame: reaches ErrorFrame
    int64_t timestampUs = 0;  // wall clock, microseconds since the epoch
    FrameBytes data;
    // Where the frame came from: the sending node's index, a live bus (the
    // one of `network`) or the replay. A node's frame is transmitted (Tx),
    // the others received (Rx).
    int sender = kFromLiveBus;
    static constexpr int kFromLiveBus = -1;
    static constexpr int kFromReplay = -2;
    bool transmitted() const { return sender >= 0; }
};

// The data lengths of a CAN FD frame beyond 8 bytes.
constexpr size_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};

// Whether a CAN frame (0 to 8 bytes) or a CAN FD frame can have `length` bytes.
constexpr bool isFrameLength(size_t length, bool fd) {
    if (length <= 8) return true;
    if (!fd) return false;
    for (size_t n : kFdLengths) {
        if (length == n) return true;
    }
    return false;
}

// Networks counted one by one (the summary's and the report's counts per
// network): the database's few. A plug-in may send on any network number;
// a frame on one from here on is counted with no network.
constexpr int32_t kMaxCountedNetworks = 1 << 16;

// What keeps the record of the frames a bus carries (the logs, the report).
class BusRecorder {
public:
    virtual ~BusRecorder() = default;
    virtual void carried(const BusFrame& frame) = 0;
};

class LiveBus;

// A mutex for short critical sections that two threads take at a high rate:
// a few tries before the wait in the system, so that a thread that finds it
// taken for a moment does not sleep and need a wake-up for it.
class BriefMutex {
public:
    void lock() {
        for (int i = 0; i < 64; ++i) {
            if (mutex_.try_lock()) return;
            std::this_thread::yield();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class SimulatedBus {
public:
    // Frames waiting for the measurement's thread, at most: a node that
    // sends faster than the nodes take its frames waits for room, a live bus
    // that outruns them drops what finds the queue full (counted).
    static constexpr size_t kDefaultCapacity = 16384;
    // How long a node's frame waits for room before it is dropped.
    static constexpr std::chrono::seconds kRoomWait{1};

    explicit SimulatedBus(size_t capacity = kDefaultCapacity);
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // The record of the frames posted (null: none).
    void setRecorder(BusRecorder* recorder);
    // The thread that takes the frames (the measurement's): a post of its
    // own never waits for room, since only this thread makes room.
    void setTaker(std::thread::id taker);
    // From any thread: a node's send or a live bus's receive. The recorder
    // gets the frame under the queue's lock, so that the record keeps the
    // order in which the nodes receive the frames. With the queue full, a
    // node's frame waits for room, up to kRoomWait (not on the taker's
    // thread, and not once the stop has come: then it is dropped); a live
    // bus's frame is dropped. False when the frame was dropped (and counted).
    bool post(BusFrame frame);
    bool pending() const { return pending_.load(std::memory_order_acquire); }
    // The frames posted since the last call, in the order they came.
    std::vector<BusFrame> take();
    // The same into `into` (cleared first), whose storage the queue keeps
    // using: no allocation once the two have grown.
    void take(std::vector<BusFrame>& into);
    // Asleep until `until` or until a frame is posted, whichever comes first.
    void waitUntil(std::chrono::steady_clock::time_point until);
    // The measurement stops: no post waits for room from now on.
    void stopWaiting();
    // Takes the measurement's last frames into `last` and closes the bus at
    // once: every later post is dropped (and counted), none recorded.
    void close(std::vector<BusFrame>& last);
    // Frames dropped: a node's (by its index), or those a live bus received
    // (by network) while the queue was full; and those a live bus received
    // once the bus was closed.
    long droppedFromNode(int node) const;
    long droppedFromLive(int32_t network) const;
    long lateFromLive(int32_t network) const;

    // A live bus for `network`: the nodes' frames on that network go out on
    // it, and what it receives is posted here.
    void addLive(std::unique_ptr<LiveBus> live);
    LiveBus* liveOf(int32_t network) const;
    const std::vector<std::unique_ptr<LiveBus>>& live() const { return live_; }
    // Opens the live buses (throws naming one that cannot), before the
    // nodes start; starts their receiving at the measurement's start; stops
    // it (idempotent).
    void openLive();
    void startLive();
    void stopLive();
    // A live bus that failed, or null.
    LiveBus* failedLive() const;

private:
    void countDropped(const BusFrame& frame);  // under mutex_

    const size_t capacity_;
    mutable BriefMutex mutex_;
    std::condition_variable_any posted_;
    std::condition_variable_any room_;
    std::vector<BusFrame> queue_;
    // Read by the measurement's thread between calls: a cache line of its own.
    alignas(64) std::atomic<bool> pending_{false};
    alignas(64) BusRecorder* recorder_ = nullptr;
    std::thread::id taker_;
    bool waiting_ = true;  // a full queue makes a node's post wait
    bool closed_ = false;
    std::map<int, long> droppedFromNode_;
    std::map<int32_t, long> droppedFromLive_;
    std::map<int32_t, long> lateFromLive_;
    std::vector<std::unique_ptr<LiveBus>> live_;
};

// Bits a frame takes on the wire, for the bus load: the classic frame's
// worst-case stuffing ignored, the fixed fields counted; FD data counted at
// the nominal rate (an estimate: the data phase is faster).
uint64_t frameBits(const BusFrame& frame);

// The bit rate a DBC file gives its network: the `BA_ "Baudrate" N;`
// attribute, else its default (`BA_DEF_DEF_ "Baudrate" N;`); 0 for none.
int64_t dbcBaudrate(const std::string& path);

}  // namespace qvhost
