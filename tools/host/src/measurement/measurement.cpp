// measurement/: one measurement of the nodes, from Init to Stopped, on its clock.

#include "measurement/measurement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "bus/live_bus.h"
#include "measurement/summary.h"
#include "platform/tool_support.h"
#include "qorvend/messages.h"
#include "report/report.h"

namespace qvhost {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Times of the measurement are microseconds since its start, in int64_t:
// command-line times are at most 10 years and a replay's steps at most a
// century, so no sum of them comes near the type's limit.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max() / 4;
constexpr int64_t kMsUs = 1000;
constexpr int64_t kGuiUs = 100'000;
// A step of a replay of more than a century counts as a century.
constexpr int64_t kMaxStepUs = 100LL * 366 * 24 * 3600 * 1'000'000;
constexpr auto kStatusInterval = milliseconds(500);
constexpr auto kStatusAfter = milliseconds(2000);
// How far ProcessMs catches up in one turn when the loop fell behind the wall clock.
constexpr int kMaxCatchUpMs = 1000;
// Frames delivered per turn, so that ProcessMs keeps its pace.
constexpr size_t kFramesPerTurn = 1000;
// Calls per turn on the replay's clock before the loop looks for a stop.
constexpr size_t kFastEventsPerTurn = 4096;
// Wall-clock time of one turn at most (and one plug-in call more), so that
// a stop is honoured soon whatever the input's rate and the plug-in's pace.
constexpr auto kTurnBudget = milliseconds(50);
// How long the loop looks for the nodes' next frame before it sleeps, while they send.
constexpr auto kBusyWait = microseconds(50);
// Gaps in a replay warned about, one by one, at most.
constexpr int kGapWarnings = 10;

int64_t microsSince(Clock::time_point start) {
    return std::chrono::duration_cast<microseconds>(Clock::now() - start).count();
}

// Whether a turn has used up its wall-clock time. The clock is read after
// every plug-in call while the calls are slow, and after up to every 64th
// while they are fast, so that reading it costs nothing that shows.
class TurnBudget {
public:
    void begin() {
        last_ = Clock::now();
        deadline_ = last_ + kTurnBudget;
        stride_ = 1;
        calls_ = 0;
    }
    // After one plug-in call.
    bool spent() {
        if (++calls_ < stride_) return false;
        calls_ = 0;
        const Clock::time_point now = Clock::now();
        stride_ = now - last_ < microseconds(100) ? std::min(stride_ * 2, kMaxStride) : 1;
        last_ = now;
        return now >= deadline_;
    }

private:
    static constexpr unsigned kMaxStride = 64;
    Clock::time_point deadline_;
    Clock::time_point last_;
    unsigned stride_ = 1;
    unsigned calls_ = 0;
};

// A span of time for a warning: seconds, and in days or years when long.
std::string describeSpan(int64_t us) {
    const double seconds = static_cast<double>(us) / 1e6;
    char text[96];
    if (seconds >= 2 * 365.25 * 86400) {
        std::snprintf(text, sizeof text, "%.0f s (%.1f years)", seconds, seconds / (365.25 * 86400));
    } else if (seconds >= 2 * 86400) {
        std::snprintf(text, sizeof text, "%.0f s (%.1f days)", seconds, seconds / 86400);
    } else if (seconds >= 2 * 3600) {
        std::snprintf(text, sizeof text, "%.0f s (%.1f hours)", seconds, seconds / 3600);
    } else {
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    }
    return text;
}

// A measurement of the nodes, phase by phase: start() calls Init,
// BeforeStarted and Started and starts each Main; deliver() runs turns of
// ProcessMs, ProcessGUI, keys and frames until a stop rule holds; stop()
// calls Stopped and sends what is left on the live buses; finish() waits
// for Main and prints the summary.
class Measurement {
public:
    Measurement(const Options& options, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                Output& output, FrameSource& replay)
        : options_(options),
          nodes_(nodes),
          network_(network),
          output_(output),
          replay_(replay),
          nodeCount_(nodes.size()),
          bus_(network.bus),
          fast_(options.fast),
          durationGiven_(options.durationUs.has_value()),
          endUs_(durationGiven_ ? *options.durationUs : kNever),
          countTraffic_(network.summary),
          report_(output.report()) {}

    void start();
    void deliver();
    void stop();
    // The exit status. Ends the process (std::_Exit) when a Main does not
    // return after the stop.
    int finish();

private:
    // One turn: what falls due up to `horizon` (which the last input may
    // bring nearer), in order; true when the turn ended at one of its limits
    // with events still due.
    bool turn(int64_t& horizon, size_t& turnFrames);
    // The status line, every kStatusInterval and when the waiting for Main begins.
    void showStatus(bool waiting);
    // Whether the measurement ends after this turn; sets the reason and the status.
    bool stopRuleHolds(bool mainDone);
    // Asleep until the next call falls due (ProcessMs: within a millisecond).
    void sleepUntilDue();

    // Frames are taken from the source a batch at a time (one call for many).
    bool nextFrame(ReplayFrame& frame);
    // The first frame is due at the start; the others at their offset from it.
    int64_t dueOf(const ReplayFrame& f) const {
        // In two steps: the difference of two timestamps may overflow itself.
        const int64_t ts = std::clamp(f.timestampUs, firstTimestamp_ - kMaxStepUs, firstTimestamp_ + kMaxStepUs);
        return ts - firstTimestamp_;
    }
    bool inputsLeft() const { return framesLeft_ || keyIndex_ < options_.keys.size(); }
    // Frames on the bus not yet delivered: posted, or taken and left by a turn.
    bool busPending() const { return bus_ != nullptr && (busAt_ < busBatch_.size() || bus_->pending()); }
    bool allMainsDone() const {
        for (size_t i = 0; i < nodeCount_; ++i) {
            if (!mainDoneOf_[i]) return false;
        }
        return true;
    }
    // Delivers the frames on the bus until none is left (false) or the
    // turn's time is up (true).
    bool deliverBus();
    // Under --fast: a gap before the next input longer than --max-gap is
    // jumped over, without the ProcessMs and ProcessGUI calls in it.
    void jumpOverGap();
    // In real time: the wait for a frame far ahead is said before it begins.
    void warnOfWait();
    std::string gapText(int64_t gapUs) const;
    void deliverFrame(const ReplayFrame& f);
    void logReplayed(const ReplayFrame& f);
    void setTime(int64_t us) {
        for (const MeasurementNode& node : nodes_) node.emulator->setTimeUs(us);
    }
    // What a fault says of a node: nothing more with one node.
    std::string nodeLabel(size_t i) const {
        return nodeCount_ > 1 ? "node \"" + nodes_[i].name + "\": " : std::string();
    }

    const Options& options_;
    const std::vector<MeasurementNode>& nodes_;
    const MeasurementNetwork& network_;
    Output& output_;
    FrameSource& replay_;
    const size_t nodeCount_;
    SimulatedBus* const bus_;
    const bool fast_;
    const bool durationGiven_;
    const int64_t endUs_;
    const bool countTraffic_;
    bool logReceived_ = false;
    report::Report* const report_;

    // Each node its own table, kept for the measurement.
    std::vector<HostFunctionTable> tables_;
    Clock::time_point start_;
    std::unique_ptr<std::atomic<bool>[]> mainDoneOf_;
    std::vector<std::thread> mainThreads_;

    ReplayFrame batch_[256];
    size_t batchSize_ = 0;
    size_t batchAt_ = 0;
    ReplayFrame pending_;  // the next frame to deliver
    long pendingIndex_ = 0;  // its position in the replay, from 1
    int64_t lastFrameAt_ = 0;  // the time of the frame delivered last
    int gapsWarned_ = 0;
    long waitWarnedFor_ = 0;
    bool framesLeft_ = false;
    bool replayGiven_ = false;
    bool keysGiven_ = false;
    int64_t firstTimestamp_ = 0;

    int64_t now_ = 0;  // the measurement's time
    uint32_t msCount_ = 0;
    int64_t nextMsUs_ = kMsUs;
    int64_t nextGuiUs_ = kGuiUs;
    size_t keyIndex_ = 0;
    // On the replay's clock, once nothing is left to deliver, time goes on
    // at the wall clock's pace from here.
    bool paced_ = false;
    int64_t paceFromUs_ = 0;
    Clock::time_point paceFromWall_;

    Clock::time_point nextStatus_;
    bool waitingShown_ = false;
    Traffic traffic_;
    Delivered delivered_;
    // The plug-in gets a copy of each frame's bytes: what it writes there stays its own.
    unsigned char data_[64] = {0};
    std::vector<BusFrame> busBatch_;
    size_t busAt_ = 0;  // the next frame of busBatch_ to deliver
    long busDelivered_ = 0;  // frames of the bus delivered, in all
    long busDeliveredAtSleep_ = 0;  // and by the last sleep
    TurnBudget budget_;
    const char* reason_ = "";
    int status_ = 0;
    // Interrupts counted when the loop ends: any later one (even while Stopped
    // runs) ends the wait for Main.
    int interruptsAtStop_ = 0;
};

void Measurement::start() {
    tables_.resize(nodeCount_);
    // What the bus carries is recorded as it is posted, in its order.
    if (bus_ != nullptr) {
        bus_->setRecorder(&output_);
        bus_->setTaker(std::this_thread::get_id());
    }
    logReceived_ = output_.logsReceived();
    for (size_t i = 0; i < nodeCount_; ++i) {
        tables_[i] = nodes_[i].emulator->table();
        if (bus_ != nullptr) nodes_[i].emulator->attachBus(bus_);
        nodes_[i].entry->init(nodes_[i].emulator->handle(), &tables_[i]);
        // The objects the plug-in bound at Init and the database lacks: one warning.
        nodes_[i].emulator->reportMissingObjects(options_.verbose);
    }

    // With --echo, the bus brings a node's own frames back.
    if (fast_) {
        for (const MeasurementNode& node : nodes_) node.emulator->useSimulatedTime();
    }
    const int64_t startWallUs =
        std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    output_.beginAsc(startWallUs);
    start_ = Clock::now();
    for (const MeasurementNode& node : nodes_) node.emulator->startMeasurement(start_, startWallUs);
    for (const MeasurementNode& node : nodes_) node.entry->beforeStarted();
    for (const MeasurementNode& node : nodes_) node.entry->started();
    if (bus_ != nullptr) {
        try {
            bus_->startLive();
        } catch (...) {
            for (const MeasurementNode& node : nodes_) node.emulator->stopMeasurement();
            throw;
        }
    }

    mainDoneOf_.reset(new std::atomic<bool>[nodeCount_]);
    for (size_t i = 0; i < nodeCount_; ++i) {
        mainDoneOf_[i] = false;
        mainThreads_.emplace_back([entry = nodes_[i].entry, done = &mainDoneOf_[i]] {
            entry->main(0);
            *done = true;
        });
    }
    traffic_.received.assign(nodeCount_, 0);

    framesLeft_ = nextFrame(pending_);
    replayGiven_ = !options_.replay.empty() || framesLeft_;
    keysGiven_ = !options_.keys.empty();
    firstTimestamp_ = framesLeft_ ? pending_.timestampUs : 0;
    paceFromWall_ = start_;
    nextStatus_ = start_ + kStatusAfter;
}

bool Measurement::nextFrame(ReplayFrame& frame) {
    if (batchAt_ == batchSize_) {
        batchSize_ = replay_.nextFrames(batch_, std::size(batch_));
        batchAt_ = 0;
        if (batchSize_ == 0) return false;
    }
    frame = batch_[batchAt_++];
    ++pendingIndex_;
    return true;
}

// The frames on the bus since the last turn: out on the network's live
// bus (the nodes' own), then to every node but the sender (with --echo
// to it too), in the order they came.
bool Measurement::deliverBus() {
    for (;;) {
        if (busAt_ == busBatch_.size()) {
            bus_->take(busBatch_);
            busAt_ = 0;
            if (busBatch_.empty()) return false;
        }
        const BusFrame& f = busBatch_[busAt_++];
        ++busDelivered_;
        traffic_.count(f.network, f);
        if (f.sender != BusFrame::kFromLiveBus) {
            if (LiveBus* live = bus_->liveOf(f.network)) live->send(f);
        }
        const int32_t flags = f.extended ? MSG_FLAG_EXTENDED_ID : 0;
        const size_t length = std::min(f.data.size(), sizeof data_);
        for (size_t i = 0; i < nodeCount_; ++i) {
            if (static_cast<int>(i) == f.sender && !options_.echo) continue;
            ++traffic_.received[i];
            if (static_cast<int>(i) == f.sender) ++delivered_.echoed;
            if (f.error) {
                nodes_[i].entry->errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
                continue;
            }
            if (length > 0) std::memcpy(data_, f.data.data(), length);
            if (!f.remote) nodes_[i].emulator->frameDelivered(f.network, f.id, f.extended, f.data.data(), length);
            nodes_[i].entry->everyMessage(f.network, f.id, f.timestampUs, 0, static_cast<int32_t>(length), flags,
                                          data_);
        }
        if (budget_.spent()) return busPending();
    }
}

void Measurement::deliverFrame(const ReplayFrame& f) {
    lastFrameAt_ = dueOf(f);
    for (long& r : traffic_.received) ++r;
    if (countTraffic_) {
        BusFrame counted;
        counted.extended = f.extended;
        counted.remote = f.remote;
        counted.data.assign(f.length, 0);
        traffic_.count(f.network, counted);
    }
    if (logReceived_) logReplayed(f);
    if (report_ != nullptr) report_->received(f, dueOf(f));
    if (f.errorFrame) {
        for (const MeasurementNode& node : nodes_) node.entry->errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
        return;
    }
    delivered_.remote += f.remote ? 1 : 0;
    for (const MeasurementNode& node : nodes_) {
        // Each node gets a fresh copy: what one writes there stays its own.
        if (f.length > 0) std::memcpy(data_, f.data, f.length);
        else data_[0] = 0;
        // A database message's frame becomes its current state first, so
        // that messageInit inside EveryMessage answers from it. A remote
        // request carries no data and leaves the state as it is.
        if (!f.remote) node.emulator->frameDelivered(f.network, f.id, f.extended, f.data, f.length);
        node.entry->everyMessage(f.network, f.id, f.timestampUs, 0, f.length, f.extended ? MSG_FLAG_EXTENDED_ID : 0,
                                 data_);
    }
}

// A replayed frame in the logs: received, at the measurement's time of its
// delivery (under --fast its time in the replay), before any node answers it.
void Measurement::logReplayed(const ReplayFrame& f) {
    BusFrame logged;
    logged.network = f.network;
    logged.id = f.id;
    logged.extended = f.extended;
    logged.error = f.errorFrame;
    logged.remote = f.remote;
    logged.fd = (f.fd & kFd) != 0 || f.length > 8;
    logged.bitrateSwitch = (f.fd & kFdBrs) != 0;
    logged.errorState = (f.fd & kFdEsi) != 0;
    logged.timestampUs = nodes_.front().emulator->wallClockUs();
    logged.sender = BusFrame::kFromReplay;
    if (f.length > 0) logged.data.assign(f.data, f.data + f.length);
    output_.frame(logged, false);
}

void Measurement::deliver() {
    for (;;) {
        // Up to which time this turn delivers: the wall clock's reading, or
        // on the replay's clock whatever is due before the next stop check.
        int64_t horizon;
        if (!fast_ || paced_) {
            horizon = fast_ ? paceFromUs_ + microsSince(paceFromWall_) : microsSince(start_);
        } else {
            horizon = endUs_;
        }
        size_t turnFrames = 0;
        budget_.begin();
        const bool more = turn(horizon, turnFrames);
        if (!more && horizon < kNever && horizon > now_) {
            now_ = horizon;
            if (fast_) setTime(now_);
        }
        delivered_.frames += static_cast<long>(turnFrames);
        // Once per turn: the counter is atomic.
        for (const MeasurementNode& node : nodes_) node.emulator->countReceived(static_cast<long>(turnFrames));
        if (fast_ && !paced_ && !inputsLeft() && !durationGiven_) {
            paced_ = true;
            paceFromUs_ = now_;
            paceFromWall_ = Clock::now();
        }

        const bool mainDone = allMainsDone();
        showStatus(!durationGiven_ && !inputsLeft() && !mainDone);
        if (stopRuleHolds(mainDone)) break;
        if (more || (fast_ && !paced_)) continue;
        if (!fast_) warnOfWait();
        sleepUntilDue();
    }
}

bool Measurement::turn(int64_t& horizon, size_t& turnFrames) {
    size_t turnEvents = 0;
    int catchUp = 0;
    for (;;) {
        if (busPending() && deliverBus()) return true;
        if (fast_ && !paced_ && !inputsLeft()) {
            // The last input is delivered: no further ahead than its time,
            // unless --duration sets the length.
            if (!durationGiven_) horizon = now_;
        }
        if (fast_ && !paced_) jumpOverGap();
        const int64_t frameAt = framesLeft_ ? dueOf(pending_) : kNever;
        const int64_t keyAt = keyIndex_ < options_.keys.size() ? options_.keys[keyIndex_].atUs : kNever;
        const int64_t t = std::min({nextMsUs_, nextGuiUs_, keyAt, frameAt});
        if (t > horizon || t > endUs_) return false;
        if (fast_ && ++turnEvents > kFastEventsPerTurn) return true;
        if (t > now_) {
            now_ = t;
            if (fast_) setTime(now_);
        }
        // At one time: ProcessMs, ProcessGUI, keys, then frames.
        if (t == nextMsUs_) {
            ++msCount_;
            for (const MeasurementNode& node : nodes_) node.entry->processMs(msCount_);
            nextMsUs_ += kMsUs;
            // Behind the wall clock by more than a second: the rest is skipped.
            if (!fast_ && ++catchUp == kMaxCatchUpMs && nextMsUs_ <= horizon) nextMsUs_ = horizon + kMsUs;
        } else if (t == nextGuiUs_) {
            for (const MeasurementNode& node : nodes_) node.entry->processGui();
            nextGuiUs_ += kGuiUs;
            if (!fast_ && nextGuiUs_ <= horizon) nextGuiUs_ = horizon + kGuiUs;
        } else if (t == keyAt) {
            for (const MeasurementNode& node : nodes_) {
                node.entry->keyPress(options_.keys[keyIndex_].key, options_.keys[keyIndex_].flags);
            }
            ++keyIndex_;
        } else {
            if (!fast_ && turnFrames == kFramesPerTurn) return true;
            const ReplayFrame f = pending_;
            framesLeft_ = nextFrame(pending_);
            deliverFrame(f);
            ++turnFrames;
        }
        if (budget_.spent()) return true;
    }
}

std::string Measurement::gapText(int64_t gapUs) const {
    char at[64];
    std::snprintf(at, sizeof at, "%.6f", static_cast<double>(pending_.timestampUs) / 1e6);
    return "frame " + std::to_string(pendingIndex_) + " of the replay (logged at " + at + " s) comes " +
           describeSpan(gapUs) + " after " + (pendingIndex_ > 1 ? "the frame before it" : "the start");
}

void Measurement::jumpOverGap() {
    if (!framesLeft_) return;
    // A key due in the gap is delivered at its time: the gap after it may go.
    const int64_t keyAt = keyIndex_ < options_.keys.size() ? options_.keys[keyIndex_].atUs : kNever;
    const int64_t next = dueOf(pending_);
    if (keyAt < next || next - now_ <= options_.maxGapUs || next > endUs_) return;
    const int64_t gap = dueOf(pending_) - (pendingIndex_ > 1 ? lastFrameAt_ : 0);
    if (gapsWarned_ < kGapWarnings) {
        output_.warning(gapText(gap) + ": the replay's clock jumps over the gap, without the ProcessMs and "
                        "ProcessGUI calls in it (--max-gap)" +
                        (++gapsWarned_ == kGapWarnings ? "; further gaps are jumped over without a warning" : ""));
    }
    // The calls due at the input's time stay, in their order.
    const int64_t msTicks = (next - nextMsUs_ + kMsUs - 1) / kMsUs;
    if (msTicks > 0) {
        nextMsUs_ += msTicks * kMsUs;
        msCount_ += static_cast<uint32_t>(msTicks);
    }
    const int64_t guiTicks = (next - nextGuiUs_ + kGuiUs - 1) / kGuiUs;
    if (guiTicks > 0) nextGuiUs_ += guiTicks * kGuiUs;
}

void Measurement::warnOfWait() {
    if (!framesLeft_ || waitWarnedFor_ == pendingIndex_) return;
    const int64_t wait = dueOf(pending_) - now_;
    if (wait <= options_.maxGapUs) return;
    waitWarnedFor_ = pendingIndex_;
    if (gapsWarned_ >= kGapWarnings) return;
    ++gapsWarned_;
    const int64_t gap = dueOf(pending_) - (pendingIndex_ > 1 ? lastFrameAt_ : 0);
    output_.warning(gapText(gap) + ": the measurement waits " + describeSpan(wait) +
                    " for it (--fast jumps over such gaps)");
}

void Measurement::showStatus(bool waiting) {
    const Clock::time_point wallNow = Clock::now();
    if (wallNow < nextStatus_ && !(waiting && !waitingShown_)) return;
    waitingShown_ = waiting;
    char line[192];
    long sent = 0;
    for (const MeasurementNode& node : nodes_) sent += node.emulator->sent();
    // The clock and the counters of the status line are the first node's.
    std::snprintf(line, sizeof line, "%8.1f s  %ld frames sent  %ld replayed%s",
                  nodes_.front().emulator->secondsSinceStart(), sent, delivered_.frames,
                  waiting ? (replayGiven_ || keysGiven_
                                 ? "  inputs delivered; Main still runs: waiting for Ctrl-C or --duration"
                                 : "  Main still runs: waiting for Ctrl-C or --duration")
                          : "");
    output_.status(line);
    nextStatus_ = wallNow + kStatusInterval;
}

bool Measurement::stopRuleHolds(bool mainDone) {
    if (bus_ != nullptr) {
        if (LiveBus* failed = bus_->failedLive()) {
            output_.fault(failed->failure());
            reason_ = "live bus failed";
            status_ = 1;
            return true;
        }
    }
    interruptsAtStop_ = qorvend::platform::interruptCount();
    if (interruptsAtStop_ > 0) {
        reason_ = "interrupted";
        status_ = 130;
        return true;
    }
    if (durationGiven_) {
        // In real time the wall clock ends it, even when the plug-in is
        // behind with the frames due.
        if (now_ >= endUs_ || (!fast_ && microsSince(start_) >= endUs_)) {
            reason_ = "duration reached";
            return true;
        }
    } else if (mainDone && !inputsLeft() && !busPending()) {
        // Every input is delivered in full, and Main has returned.
        reason_ = inputsReason(replayGiven_, keysGiven_);
        return true;
    }
    return false;
}

void Measurement::sleepUntilDue() {
    const int64_t frameAt = framesLeft_ ? dueOf(pending_) : kNever;
    const int64_t keyAt = keyIndex_ < options_.keys.size() ? options_.keys[keyIndex_].atUs : kNever;
    const int64_t wake = std::min({nextMsUs_, nextGuiUs_, frameAt, keyAt, endUs_});
    const Clock::time_point wakeAt =
        fast_ ? paceFromWall_ + microseconds(wake - paceFromUs_) : start_ + microseconds(wake);
    output_.flushLogs();
    if (bus_ == nullptr) {
        std::this_thread::sleep_until(wakeAt);
        return;
    }
    // While nodes send, a short wait catches their next frames without a
    // sleep and a wake-up (two system calls) per frame.
    if (busDelivered_ != busDeliveredAtSleep_) {
        busDeliveredAtSleep_ = busDelivered_;
        const Clock::time_point spinEnd = std::min(wakeAt, Clock::now() + kBusyWait);
        while (!bus_->pending() && Clock::now() < spinEnd) std::this_thread::yield();
        if (bus_->pending()) return;
    }
    // On a bus, a frame a node sends wakes the loop at once.
    bus_->waitUntil(wakeAt);
}

void Measurement::stop() {
    output_.clearStatus();
    // A node waiting for room on the bus goes on.
    if (bus_ != nullptr) bus_->stopWaiting();
    for (const MeasurementNode& node : nodes_) node.entry->stopped();
    for (const MeasurementNode& node : nodes_) node.emulator->stopMeasurement();
    if (bus_ != nullptr) {
        // What the nodes sent before the stop still goes out on the live
        // buses; what those received and no node got yet is counted.
        auto leave = [this](const BusFrame& f) {
            if (f.sender == BusFrame::kFromLiveBus) {
                ++traffic_.undeliveredLive[f.network];
                return;
            }
            traffic_.count(f.network, f);
            if (nodeCount_ > 1 || options_.echo) ++traffic_.undeliveredSent;
            if (LiveBus* live = bus_->liveOf(f.network)) live->send(f);
        };
        for (; busAt_ < busBatch_.size(); ++busAt_) leave(busBatch_[busAt_]);
        std::vector<BusFrame> last;
        bus_->close(last);
        for (const BusFrame& f : last) leave(f);
        bus_->stopLive();
        // What the live buses received once the bus was closed: not delivered either.
        for (const auto& live : bus_->live()) {
            if (const long late = bus_->lateFromLive(live->network()); late > 0) {
                traffic_.undeliveredLive[live->network()] += late;
            }
        }
        if (LiveBus* failed = bus_->failedLive(); failed != nullptr && status_ != 1) {
            output_.fault(failed->failure());
            status_ = 1;
        }
    }
}

int Measurement::finish() {
    const Emulator& emulator = *nodes_.front().emulator;
    Summary summary;
    summary.reason = reason_;
    summary.seconds = static_cast<double>(now_) / 1e6;
    summary.wallSeconds = emulator.wallSecondsSinceStart();
    summary.simulated = fast_;
    summary.replayGiven = replayGiven_;
    summary.replayFrames = replay_.total();
    if (!fast_) summary.seconds = summary.wallSeconds;

    // Main returns when the plug-in is done with it; a stop does not cut it short.
    const Clock::time_point waitEnd = Clock::now() + microseconds(options_.stopTimeoutUs);
    while (!allMainsDone() && Clock::now() < waitEnd && qorvend::platform::interruptCount() == interruptsAtStop_) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    int status = status_;
    if (report_ != nullptr) {
        std::vector<report::NodeRow> rows;
        for (size_t i = 0; i < nodeCount_; ++i) {
            rows.push_back(report::NodeRow{nodes_[i].name, nodes_[i].plugin, nodes_[i].emulator->sent(),
                                           traffic_.received[i],
                                           bus_ != nullptr ? bus_->droppedFromNode(static_cast<int>(i)) : 0,
                                           mainDoneOf_[i] ? "Main returned" : "Main did not return after the stop"});
        }
        report_->nodes(std::move(rows));
        if (traffic_.undeliveredSent > 0) {
            report_->warning(std::to_string(traffic_.undeliveredSent) +
                             " frames sent and not delivered: the measurement stopped first");
        }
        if (bus_ != nullptr) {
            for (const auto& live : bus_->live()) {
                const std::string name = "live bus " + live->description() + ": ";
                if (const long bad = live->droppedDatagrams(); bad > 0) {
                    report_->warning(name + std::to_string(bad) + " datagrams dropped as not a CAN frame");
                }
                if (const long dropped = bus_->droppedFromLive(live->network()); dropped > 0) {
                    report_->warning(name + std::to_string(dropped) + " frames received and dropped: the nodes did not keep up");
                }
                if (const auto left = traffic_.undeliveredLive.find(live->network()); left != traffic_.undeliveredLive.end()) {
                    report_->warning(name + std::to_string(left->second) +
                                     " frames received and not delivered: the measurement stopped first");
                }
            }
        }
    }
    const bool logsWritten = output_.endAsc();
    if (!logsWritten && status == 0) status = 1;
    if (!allMainsDone()) {
        // A fault of the plug-in: shown and counted even with -q.
        for (size_t i = 0; i < nodeCount_; ++i) {
            if (!mainDoneOf_[i]) {
                output_.fault(nodeLabel(i) +
                              "the plug-in's Main did not return after the stop; leaving without unloading it");
            }
        }
        printSummary(output_, nodes_, network_, traffic_, summary, delivered_);
        if (status == 0) status = 1;
        if (report_ != nullptr) {
            report_->stopped(summary.reason, summary.seconds, status);
            report_->finish(nullptr);
        }
        output_.flush();
        std::_Exit(status);
    }
    for (std::thread& thread : mainThreads_) thread.join();
    if (report_ != nullptr) report_->stopped(summary.reason, summary.seconds, status);
    printSummary(output_, nodes_, network_, traffic_, summary, delivered_);
    return status;
}

}  // namespace

int runMeasurement(const Options& options, const EntryPoints& entry, Emulator& emulator, Output& output,
                   FrameSource& replay) {
    return runMeasurement(options, {MeasurementNode{"", &entry, &emulator, options.plugin}}, MeasurementNetwork{}, output, replay);
}

int runMeasurement(const Options& options, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                   Output& output, FrameSource& replay) {
    Measurement measurement(options, nodes, network, output, replay);
    measurement.start();
    measurement.deliver();
    measurement.stop();
    return measurement.finish();
}

}  // namespace qvhost
