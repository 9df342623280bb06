// measurement/: one measurement of the nodes, from Init to Stopped, on its clock.

#include "measurement/measurement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bus/live_bus.h"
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

int64_t microsSince(Clock::time_point start) {
    return std::chrono::duration_cast<microseconds>(Clock::now() - start).count();
}

// What a replay delivered: frames in all, and the remote requests among them.
struct Delivered {
    long frames = 0;
    long remote = 0;
    long echoed = 0;
};

struct Summary {
    const char* reason = "";
    double seconds = 0;      // the measurement's time
    double wallSeconds = 0;  // the wall clock's, shown when the two differ (--fast)
    bool simulated = false;
    bool replayGiven = false;
    size_t replayFrames = 0;
};

// Traffic per network for the summary, and per node.
struct Traffic {
    std::vector<long> frames;     // by network
    std::vector<uint64_t> bits;   // by network
    std::vector<long> received;   // by node
    void count(int32_t network, const BusFrame& frame) {
        if (network < 0) return;
        const size_t n = static_cast<size_t>(network);
        if (n >= frames.size()) {
            frames.resize(n + 1, 0);
            bits.resize(n + 1, 0);
        }
        ++frames[n];
        bits[n] += frameBits(frame);
    }
};

void printSummary(Output& output, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                  const Traffic& traffic, const Summary& s, const Delivered& delivered) {
    if (output.quiet()) return;
    output.clearStatus();
    std::string text;
    char line[256];
    if (s.simulated) {
        std::snprintf(line, sizeof line,
                      "qorvend-host: measurement stopped (%s) after %.3f s on the replay's clock (%.3f s of wall-clock "
                      "time)\n",
                      s.reason, s.seconds, s.wallSeconds);
    } else {
        std::snprintf(line, sizeof line, "qorvend-host: measurement stopped (%s) after %.3f s\n", s.reason, s.seconds);
    }
    text += line;
    long sent = 0;
    std::map<std::string, long> perMessage;
    for (const MeasurementNode& node : nodes) {
        sent += node.emulator->sent();
        for (const auto& [name, count] : node.emulator->sentPerMessage()) perMessage[name] += count;
    }
    std::snprintf(line, sizeof line, "  frames sent: %ld\n", sent);
    text += line;
    for (const auto& [name, count] : perMessage) {
        std::snprintf(line, sizeof line, "  %8ld  %s\n", count, name.c_str());
        text += line;
    }
    if (delivered.echoed > 0) {
        std::snprintf(line, sizeof line, "  frames echoed to the plug-in: %ld\n", delivered.echoed);
        text += line;
    }
    if (s.replayGiven) {
        std::snprintf(line, sizeof line, "  frames replayed: %ld of %zu\n", delivered.frames, s.replayFrames);
        text += line;
    }
    if (delivered.remote > 0) {
        std::snprintf(line, sizeof line, "  remote requests replayed: %ld (delivered without data bytes)\n",
                      delivered.remote);
        text += line;
    }
    if (network.summary) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            std::snprintf(line, sizeof line, "  node %s: %ld frames sent, %ld received\n", nodes[i].name.c_str(),
                          nodes[i].emulator->sent(), i < traffic.received.size() ? traffic.received[i] : 0L);
            text += line;
        }
        const Emulator& first = *nodes.front().emulator;
        for (size_t n = 0; n < traffic.frames.size(); ++n) {
            if (traffic.frames[n] == 0) continue;
            const std::string name = first.networkIdentifier(static_cast<int>(n));
            const int64_t rate = n < network.bitrates.size() ? network.bitrates[n] : 0;
            if (rate > 0 && s.seconds > 0) {
                const double load = 100.0 * static_cast<double>(traffic.bits[n]) / (static_cast<double>(rate) * s.seconds);
                std::snprintf(line, sizeof line, "  network %s: %ld frames, bus load %.2f %% at %lld bit/s\n",
                              name.c_str(), traffic.frames[n], load, static_cast<long long>(rate));
            } else {
                std::snprintf(line, sizeof line, "  network %s: %ld frames (bus load: no bit rate known)\n",
                              name.c_str(), traffic.frames[n]);
            }
            text += line;
        }
        if (network.bus != nullptr) {
            for (const auto& live : network.bus->live()) {
                std::snprintf(line, sizeof line, "  live bus %s: %ld frames out, %ld in\n", live->description().c_str(),
                              live->sentFrames(), live->receivedFrames());
                text += line;
            }
        }
    }
    output.flush();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The rule that ends a measurement without --duration, as the summary names it.
const char* inputsReason(bool replayGiven, bool keysGiven) {
    if (replayGiven && keysGiven) return "Main returned, replay and keys delivered";
    if (replayGiven) return "Main returned, replay delivered";
    if (keysGiven) return "Main returned, keys delivered";
    return "Main returned";
}

}  // namespace

int runMeasurement(const Options& options, const EntryPoints& entry, Emulator& emulator, Output& output,
                   FrameSource& replay) {
    return runMeasurement(options, {MeasurementNode{"", &entry, &emulator}}, MeasurementNetwork{}, output, replay);
}

int runMeasurement(const Options& options, const std::vector<MeasurementNode>& nodes, const MeasurementNetwork& network,
                   Output& output, FrameSource& replay) {
    const size_t nodeCount = nodes.size();
    SimulatedBus* const bus = network.bus;
    // What a fault says of a node: nothing more with one node.
    auto nodeLabel = [&](size_t i) { return nodeCount > 1 ? "node \"" + nodes[i].name + "\": " : std::string(); };
    // Each node its own table, kept for the measurement.
    std::vector<HostFunctionTable> tables(nodeCount);
    for (size_t i = 0; i < nodeCount; ++i) {
        tables[i] = nodes[i].emulator->table();
        if (bus != nullptr) nodes[i].emulator->attachBus(bus, static_cast<int>(i));
        nodes[i].entry->init(nodes[i].emulator->handle(), &tables[i]);
        // The objects the plug-in bound at Init and the database lacks: one warning.
        nodes[i].emulator->reportMissingObjects(options.verbose);
    }

    const bool fast = options.fast;
    for (const MeasurementNode& node : nodes) {
        if (fast) node.emulator->useSimulatedTime();
        // On a bus, the bus brings a node's own frames back.
        if (options.echo && bus == nullptr) node.emulator->enableEcho();
    }
    const int64_t startWallUs =
        std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    output.beginAsc(startWallUs);
    const Clock::time_point start = Clock::now();
    for (const MeasurementNode& node : nodes) node.emulator->startMeasurement(start, startWallUs);
    for (const MeasurementNode& node : nodes) node.entry->beforeStarted();
    for (const MeasurementNode& node : nodes) node.entry->started();
    if (bus != nullptr) {
        try {
            bus->startLive();
        } catch (...) {
            for (const MeasurementNode& node : nodes) node.emulator->stopMeasurement();
            throw;
        }
    }

    std::unique_ptr<std::atomic<bool>[]> mainDoneOf(new std::atomic<bool>[nodeCount]);
    std::vector<std::thread> mainThreads;
    for (size_t i = 0; i < nodeCount; ++i) {
        mainDoneOf[i] = false;
        mainThreads.emplace_back([entry = nodes[i].entry, done = &mainDoneOf[i]] {
            entry->main(0);
            *done = true;
        });
    }
    auto allMainsDone = [&] {
        for (size_t i = 0; i < nodeCount; ++i) {
            if (!mainDoneOf[i]) return false;
        }
        return true;
    };
    Traffic traffic;
    traffic.received.assign(nodeCount, 0);

    // Frames are taken from the source a batch at a time (one call for many).
    ReplayFrame batch[256];
    size_t batchSize = 0;
    size_t batchAt = 0;
    auto nextFrame = [&](ReplayFrame& frame) {
        if (batchAt == batchSize) {
            batchSize = replay.nextFrames(batch, std::size(batch));
            batchAt = 0;
            if (batchSize == 0) return false;
        }
        frame = batch[batchAt++];
        return true;
    };
    ReplayFrame pending;  // the next frame to deliver
    bool framesLeft = nextFrame(pending);
    const bool replayGiven = !options.replay.empty() || framesLeft;
    const bool keysGiven = !options.keys.empty();
    // The first frame is due at the start; the others at their offset from it.
    const int64_t firstTimestamp = framesLeft ? pending.timestampUs : 0;
    auto dueOf = [&](const ReplayFrame& f) {
        // In two steps: the difference of two timestamps may overflow itself.
        const int64_t ts = std::clamp(f.timestampUs, firstTimestamp - kMaxStepUs, firstTimestamp + kMaxStepUs);
        return ts - firstTimestamp;
    };
    const bool durationGiven = options.durationUs.has_value();
    const int64_t endUs = durationGiven ? *options.durationUs : kNever;

    int64_t now = 0;  // the measurement's time
    uint32_t msCount = 0;
    int64_t nextMsUs = kMsUs;
    int64_t nextGuiUs = kGuiUs;
    size_t keyIndex = 0;
    // On the replay's clock, once nothing is left to deliver, time goes on
    // at the wall clock's pace from here.
    bool paced = false;
    int64_t paceFromUs = 0;
    Clock::time_point paceFromWall = start;

    Clock::time_point nextStatus = start + kStatusAfter;
    bool waitingShown = false;
    Delivered delivered;
    // The plug-in gets a copy of each frame's bytes: what it writes there stays its own.
    unsigned char data[64] = {0};
    const char* reason = "";
    int status = 0;
    // Interrupts counted when the loop ends: any later one (even while Stopped
    // runs) ends the wait for Main.
    int interruptsAtStop = 0;
    report::Report* const report = output.report();

    auto inputsLeft = [&] { return framesLeft || keyIndex < options.keys.size(); };
    auto echoPending = [&] {
        if (bus != nullptr) return bus->pending();
        return options.echo && nodes.front().emulator->echoPending();
    };
    auto deliverEchoes = [&] {
        for (Emulator::EchoFrame& e : nodes.front().emulator->takeEchoes()) {
            const size_t length = std::min(e.data.size(), sizeof data);
            if (length > 0) std::memcpy(data, e.data.data(), length);
            nodes.front().entry->everyMessage(e.network, e.id, e.timestampUs, 0, static_cast<int32_t>(length),
                                              e.extended ? MSG_FLAG_EXTENDED_ID : 0, data);
            ++delivered.echoed;
        }
    };
    // The frames on the bus since the last turn: out on the network's live
    // bus (the nodes' own), then to every node but the sender (with --echo
    // to it too), in the order they came.
    std::vector<BusFrame> busBatch;
    auto deliverBus = [&] {
        bus->take(busBatch);
        for (const BusFrame& f : busBatch) {
            traffic.count(f.network, f);
            if (f.sender != BusFrame::kFromLiveBus) {
                if (LiveBus* live = bus->liveOf(f.network)) live->send(f);
            }
            const int32_t flags = f.extended ? MSG_FLAG_EXTENDED_ID : 0;
            const size_t length = std::min(f.data.size(), sizeof data);
            for (size_t i = 0; i < nodeCount; ++i) {
                if (static_cast<int>(i) == f.sender && !options.echo) continue;
                ++traffic.received[i];
                if (static_cast<int>(i) == f.sender) ++delivered.echoed;
                if (f.error) {
                    nodes[i].entry->errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
                    continue;
                }
                if (length > 0) std::memcpy(data, f.data.data(), length);
                if (!f.remote) nodes[i].emulator->frameDelivered(f.network, f.id, f.extended, f.data.data(), length);
                nodes[i].entry->everyMessage(f.network, f.id, f.timestampUs, 0, static_cast<int32_t>(length), flags,
                                             data);
            }
        }
    };
    const bool countTraffic = network.summary;
    auto deliverFrame = [&](const ReplayFrame& f) {
        if (countTraffic) {
            BusFrame counted;
            counted.extended = f.extended;
            counted.remote = f.remote;
            counted.data.assign(f.length, 0);
            traffic.count(f.network, counted);
            for (long& r : traffic.received) ++r;
        }
        if (f.errorFrame) {
            for (const MeasurementNode& node : nodes) node.entry->errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
            return;
        }
        delivered.remote += f.remote ? 1 : 0;
        if (report != nullptr) report->received(f, dueOf(f));
        for (const MeasurementNode& node : nodes) {
            // Each node gets a fresh copy: what one writes there stays its own.
            if (f.length > 0) std::memcpy(data, f.data, f.length);
            else data[0] = 0;
            // A database message's frame becomes its current state first, so
            // that messageInit inside EveryMessage answers from it. A remote
            // request carries no data and leaves the state as it is.
            if (!f.remote) node.emulator->frameDelivered(f.network, f.id, f.extended, f.data, f.length);
            node.entry->everyMessage(f.network, f.id, f.timestampUs, 0, f.length, f.extended ? MSG_FLAG_EXTENDED_ID : 0,
                                     data);
        }
    };
    auto setTime = [&](int64_t us) {
        for (const MeasurementNode& node : nodes) node.emulator->setTimeUs(us);
    };
    Emulator& emulator = *nodes.front().emulator;  // the clock and the counters of the status line

    for (;;) {
        // Up to which time this turn delivers: the wall clock's reading, or
        // on the replay's clock whatever is due before the next stop check.
        int64_t horizon;
        if (!fast || paced) {
            horizon = fast ? paceFromUs + microsSince(paceFromWall) : microsSince(start);
        } else {
            horizon = endUs;
        }
        size_t turnFrames = 0;
        size_t turnEvents = 0;
        int catchUp = 0;
        bool more = false;  // stopped by a limit of the turn with events still due
        for (;;) {
            if (echoPending()) {
                if (bus != nullptr) deliverBus();
                else deliverEchoes();
            }
            if (fast && !paced && !inputsLeft()) {
                // The last input is delivered: no further ahead than its time,
                // unless --duration sets the length.
                if (!durationGiven) horizon = now;
            }
            const int64_t frameAt = framesLeft ? dueOf(pending) : kNever;
            const int64_t keyAt = keyIndex < options.keys.size() ? options.keys[keyIndex].atUs : kNever;
            const int64_t t = std::min({nextMsUs, nextGuiUs, keyAt, frameAt});
            if (t > horizon || t > endUs) break;
            if (fast && ++turnEvents > kFastEventsPerTurn) {
                more = true;
                break;
            }
            if (t > now) {
                now = t;
                if (fast) setTime(now);
            }
            // At one time: ProcessMs, ProcessGUI, keys, then frames.
            if (t == nextMsUs) {
                ++msCount;
                for (const MeasurementNode& node : nodes) node.entry->processMs(msCount);
                nextMsUs += kMsUs;
                // Behind the wall clock by more than a second: the rest is skipped.
                if (!fast && ++catchUp == kMaxCatchUpMs && nextMsUs <= horizon) nextMsUs = horizon + kMsUs;
            } else if (t == nextGuiUs) {
                for (const MeasurementNode& node : nodes) node.entry->processGui();
                nextGuiUs += kGuiUs;
                if (!fast && nextGuiUs <= horizon) nextGuiUs = horizon + kGuiUs;
            } else if (t == keyAt) {
                for (const MeasurementNode& node : nodes) {
                    node.entry->keyPress(options.keys[keyIndex].key, options.keys[keyIndex].flags);
                }
                ++keyIndex;
            } else {
                if (!fast && turnFrames == kFramesPerTurn) {
                    more = true;
                    break;
                }
                const ReplayFrame f = pending;
                framesLeft = nextFrame(pending);
                deliverFrame(f);
                ++turnFrames;
            }
        }
        if (!more && horizon < kNever && horizon > now) {
            now = horizon;
            if (fast) setTime(now);
        }
        delivered.frames += static_cast<long>(turnFrames);
        // Once per turn: the counter is atomic.
        for (const MeasurementNode& node : nodes) node.emulator->countReceived(static_cast<long>(turnFrames));
        if (fast && !paced && !inputsLeft() && !durationGiven) {
            paced = true;
            paceFromUs = now;
            paceFromWall = Clock::now();
        }

        const bool mainDone = allMainsDone();
        const bool waiting = !durationGiven && !inputsLeft() && !mainDone;
        const Clock::time_point wallNow = Clock::now();
        if (wallNow >= nextStatus || (waiting && !waitingShown)) {
            waitingShown = waiting;
            char line[192];
            long sent = 0;
            for (const MeasurementNode& node : nodes) sent += node.emulator->sent();
            std::snprintf(line, sizeof line, "%8.1f s  %ld frames sent  %ld replayed%s", emulator.secondsSinceStart(),
                          sent, delivered.frames,
                          waiting ? (replayGiven || keysGiven
                                         ? "  inputs delivered; Main still runs: waiting for Ctrl-C or --duration"
                                         : "  Main still runs: waiting for Ctrl-C or --duration")
                                  : "");
            output.status(line);
            nextStatus = wallNow + kStatusInterval;
        }
        if (bus != nullptr) {
            if (LiveBus* failed = bus->failedLive()) {
                output.fault(failed->failure());
                reason = "live bus failed";
                status = 1;
                break;
            }
        }
        interruptsAtStop = qorvend::platform::interruptCount();
        if (interruptsAtStop > 0) {
            reason = "interrupted";
            status = 130;
            break;
        }
        if (durationGiven) {
            if (now >= endUs) {
                reason = "duration reached";
                break;
            }
        } else if (mainDone && !inputsLeft() && !echoPending()) {
            // Every input is delivered in full, and Main has returned.
            reason = inputsReason(replayGiven, keysGiven);
            break;
        }
        if (more || (fast && !paced)) continue;
        // Asleep until the next call falls due (ProcessMs: within a millisecond).
        const int64_t frameAt = framesLeft ? dueOf(pending) : kNever;
        const int64_t keyAt = keyIndex < options.keys.size() ? options.keys[keyIndex].atUs : kNever;
        const int64_t wake = std::min({nextMsUs, nextGuiUs, frameAt, keyAt, endUs});
        const Clock::time_point wakeAt = fast ? paceFromWall + microseconds(wake - paceFromUs) : start + microseconds(wake);
        // On a bus, a frame a node sends wakes the loop at once.
        if (bus != nullptr) bus->waitUntil(wakeAt);
        else std::this_thread::sleep_until(wakeAt);
    }

    output.clearStatus();
    for (const MeasurementNode& node : nodes) node.entry->stopped();
    for (const MeasurementNode& node : nodes) node.emulator->stopMeasurement();
    if (bus != nullptr) {
        // What the nodes sent before the stop still goes out on the live buses.
        for (const BusFrame& f : bus->take()) {
            if (f.sender == BusFrame::kFromLiveBus) continue;
            traffic.count(f.network, f);
            if (LiveBus* live = bus->liveOf(f.network)) live->send(f);
        }
        bus->stopLive();
        if (LiveBus* failed = bus->failedLive(); failed != nullptr && status != 1) {
            output.fault(failed->failure());
            status = 1;
        }
    }
    Summary summary;
    summary.reason = reason;
    summary.seconds = static_cast<double>(now) / 1e6;
    summary.wallSeconds = emulator.wallSecondsSinceStart();
    summary.simulated = fast;
    summary.replayGiven = replayGiven;
    summary.replayFrames = replay.total();
    if (!fast) summary.seconds = summary.wallSeconds;

    // Main returns when the plug-in is done with it; a stop does not cut it short.
    const Clock::time_point waitEnd = Clock::now() + microseconds(options.stopTimeoutUs);
    while (!allMainsDone() && Clock::now() < waitEnd && qorvend::platform::interruptCount() == interruptsAtStop) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    const bool logsWritten = output.endAsc();
    if (!logsWritten && status == 0) status = 1;
    if (!allMainsDone()) {
        // A fault of the plug-in: shown and counted even with -q.
        for (size_t i = 0; i < nodeCount; ++i) {
            if (!mainDoneOf[i]) {
                output.fault(nodeLabel(i) + "the plug-in's Main did not return after the stop; leaving without unloading it");
            }
        }
        printSummary(output, nodes, network, traffic, summary, delivered);
        if (status == 0) status = 1;
        if (report != nullptr) {
            report->stopped(summary.reason, summary.seconds, status);
            report->finish(nullptr);
        }
        output.flush();
        std::_Exit(status);
    }
    for (std::thread& thread : mainThreads) thread.join();
    if (report != nullptr) report->stopped(summary.reason, summary.seconds, status);
    printSummary(output, nodes, network, traffic, summary, delivered);
    return status;
}

}  // namespace qvhost
