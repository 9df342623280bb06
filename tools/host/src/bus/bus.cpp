// bus/: the simulated bus that joins a measurement's nodes, and the live buses it reaches.

#include "bus/bus.h"

#include "bus/live_bus.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qvhost {

SimulatedBus::SimulatedBus(size_t capacity) : capacity_(capacity) {}

SimulatedBus::~SimulatedBus() {
    stopLive();
}

void SimulatedBus::setRecorder(BusRecorder* recorder) {
    std::lock_guard lock(mutex_);
    recorder_ = recorder;
}

void SimulatedBus::setTaker(std::thread::id taker) {
    std::lock_guard lock(mutex_);
    taker_ = taker;
}

void SimulatedBus::countDropped(const BusFrame& frame) {
    if (frame.sender >= 0) ++droppedFromNode_[frame.sender];
    else if (frame.sender == BusFrame::kFromLiveBus) ++(closed_ ? lateFromLive_ : droppedFromLive_)[frame.network];
}

bool SimulatedBus::post(BusFrame frame) {
    bool wake;
    {
        std::unique_lock lock(mutex_);
        if (queue_.size() >= capacity_ && !closed_ && waiting_ && frame.sender >= 0 &&
            std::this_thread::get_id() != taker_) {
            // At most a second, as a send to a full socket: a plug-in whose call on the taker's
            // thread waits for this sender must not hold the measurement forever.
            room_.wait_for(lock, kRoomWait, [this] { return queue_.size() < capacity_ || closed_ || !waiting_; });
        }
        if (closed_ || queue_.size() >= capacity_) {
            countDropped(frame);
            return false;
        }
        if (recorder_ != nullptr) recorder_->carried(frame);
        wake = queue_.empty();
        queue_.push_back(std::move(frame));
        pending_.store(true, std::memory_order_release);
    }
    if (wake) posted_.notify_one();
    return true;
}

void SimulatedBus::waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    posted_.wait_until(lock, until, [this] { return !queue_.empty(); });
}

void SimulatedBus::take(std::vector<BusFrame>& into) {
    into.clear();
    {
        std::lock_guard lock(mutex_);
        into.swap(queue_);
        pending_.store(false, std::memory_order_release);
    }
    room_.notify_all();
}

std::vector<BusFrame> SimulatedBus::take() {
    std::vector<BusFrame> taken;
    take(taken);
    return taken;
}

void SimulatedBus::stopWaiting() {
    {
        std::lock_guard lock(mutex_);
        waiting_ = false;
    }
    room_.notify_all();
}

void SimulatedBus::close(std::vector<BusFrame>& last) {
    last.clear();
    {
        std::lock_guard lock(mutex_);
        // In one step with the closing: no frame falls between the two.
        last.swap(queue_);
        pending_.store(false, std::memory_order_release);
        closed_ = true;
        waiting_ = false;
        recorder_ = nullptr;
    }
    room_.notify_all();
}

long SimulatedBus::droppedFromNode(int node) const {
    std::lock_guard lock(mutex_);
    const auto found = droppedFromNode_.find(node);
    return found != droppedFromNode_.end() ? found->second : 0;
}

long SimulatedBus::lateFromLive(int32_t network) const {
    std::lock_guard lock(mutex_);
    const auto found = lateFromLive_.find(network);
    return found != lateFromLive_.end() ? found->second : 0;
}

long SimulatedBus::droppedFromLive(int32_t network) const {
    std::lock_guard lock(mutex_);
    const auto found = droppedFromLive_.find(network);
    return found != droppedFromLive_.end() ? found->second : 0;
}

void SimulatedBus::addLive(std::unique_ptr<LiveBus> live) {
    live_.push_back(std::move(live));
}

LiveBus* SimulatedBus::liveOf(int32_t network) const {
    for (const auto& live : live_) {
        if (live->network() == network) return live.get();
    }
    return nullptr;
}

void SimulatedBus::openLive() {
    for (const auto& live : live_) live->open();
}

void SimulatedBus::startLive() {
    for (const auto& live : live_) live->start(*this);
}

void SimulatedBus::stopLive() {
    for (const auto& live : live_) live->stop();
}

LiveBus* SimulatedBus::failedLive() const {
    for (const auto& live : live_) {
        if (live->failed()) return live.get();
    }
    return nullptr;
}

uint64_t frameBits(const BusFrame& frame) {
    const uint64_t dataBits = 8 * static_cast<uint64_t>(frame.remote ? 0 : frame.data.size());
    // Start, identifier, control, CRC, acknowledge, end of frame and the
    // interframe space: 47 bits with a standard identifier, 67 with an
    // extended one; an FD frame's longer CRC and control field add about 20.
    uint64_t bits = (frame.extended ? 67 : 47) + dataBits;
    if (frame.fd) bits += frame.data.size() > 16 ? 27 : 22;
    return bits;
}

int64_t dbcBaudrate(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    // The number after `KEYWORD "Baudrate"` at the start of a line, or 0.
    auto valueAfter = [&text](const std::string& keyword) -> int64_t {
        const std::string pattern = keyword + " \"Baudrate\"";
        for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
            if (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
            size_t p = at + pattern.size();
            while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
            if (p >= text.size() || std::isdigit(static_cast<unsigned char>(text[p])) == 0) continue;
            return std::strtoll(text.c_str() + p, nullptr, 10);
        }
        return 0;
    };
    const int64_t own = valueAfter("BA_");
    return own > 0 ? own : valueAfter("BA_DEF_DEF_");
}

}  // namespace qvhost
