#include "measurement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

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

void printSummary(Output& output, Emulator& emulator, const Summary& s, const Delivered& delivered) {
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
    std::snprintf(line, sizeof line, "  frames sent: %ld\n", emulator.sent());
    text += line;
    for (const auto& [name, count] : emulator.sentPerMessage()) {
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
    HostFunctionTable table = emulator.table();
    entry.init(emulator.handle(), &table);
    // The objects the plug-in bound at Init and the database lacks: one warning.
    emulator.reportMissingObjects(options.verbose);

    const bool fast = options.fast;
    if (fast) emulator.useSimulatedTime();
    if (options.echo) emulator.enableEcho();
    output.beginAsc(std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    emulator.startMeasurement();
    const Clock::time_point start = Clock::now();
    entry.beforeStarted();
    entry.started();

    std::atomic<bool> mainDone{false};
    std::thread mainThread([&entry, &mainDone] {
        entry.main(0);
        mainDone = true;
    });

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
    auto deliverEchoes = [&] {
        for (Emulator::EchoFrame& e : emulator.takeEchoes()) {
            const size_t length = std::min(e.data.size(), sizeof data);
            if (length > 0) std::memcpy(data, e.data.data(), length);
            entry.everyMessage(e.network, e.id, e.timestampUs, 0, static_cast<int32_t>(length),
                               e.extended ? MSG_FLAG_EXTENDED_ID : 0, data);
            ++delivered.echoed;
        }
    };
    auto deliverFrame = [&](const ReplayFrame& f) {
        if (f.errorFrame) {
            entry.errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
            return;
        }
        delivered.remote += f.remote ? 1 : 0;
        if (f.length > 0) std::memcpy(data, f.data, f.length);
        else data[0] = 0;
        // A database message's frame becomes its current state first, so
        // that messageInit inside EveryMessage answers from it. A remote
        // request carries no data and leaves the state as it is.
        if (!f.remote) emulator.frameDelivered(f.network, f.id, f.extended, f.data, f.length);
        if (report != nullptr) report->received(f, dueOf(f));
        entry.everyMessage(f.network, f.id, f.timestampUs, 0, f.length, f.extended ? MSG_FLAG_EXTENDED_ID : 0, data);
    };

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
            if (options.echo && emulator.echoPending()) deliverEchoes();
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
                if (fast) emulator.setTimeUs(now);
            }
            // At one time: ProcessMs, ProcessGUI, keys, then frames.
            if (t == nextMsUs) {
                entry.processMs(++msCount);
                nextMsUs += kMsUs;
                // Behind the wall clock by more than a second: the rest is skipped.
                if (!fast && ++catchUp == kMaxCatchUpMs && nextMsUs <= horizon) nextMsUs = horizon + kMsUs;
            } else if (t == nextGuiUs) {
                entry.processGui();
                nextGuiUs += kGuiUs;
                if (!fast && nextGuiUs <= horizon) nextGuiUs = horizon + kGuiUs;
            } else if (t == keyAt) {
                entry.keyPress(options.keys[keyIndex].key, options.keys[keyIndex].flags);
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
            if (fast) emulator.setTimeUs(now);
        }
        delivered.frames += static_cast<long>(turnFrames);
        emulator.countReceived(static_cast<long>(turnFrames));  // once per turn: the counter is atomic
        if (fast && !paced && !inputsLeft() && !durationGiven) {
            paced = true;
            paceFromUs = now;
            paceFromWall = Clock::now();
        }

        const bool waiting = !durationGiven && !inputsLeft() && !mainDone;
        const Clock::time_point wallNow = Clock::now();
        if (wallNow >= nextStatus || (waiting && !waitingShown)) {
            waitingShown = waiting;
            char line[192];
            std::snprintf(line, sizeof line, "%8.1f s  %ld frames sent  %ld replayed%s", emulator.secondsSinceStart(),
                          emulator.sent(), delivered.frames,
                          waiting ? (replayGiven || keysGiven
                                         ? "  inputs delivered; Main still runs: waiting for Ctrl-C or --duration"
                                         : "  Main still runs: waiting for Ctrl-C or --duration")
                                  : "");
            output.status(line);
            nextStatus = wallNow + kStatusInterval;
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
        } else if (mainDone && !inputsLeft() && !(options.echo && emulator.echoPending())) {
            // Every input is delivered in full, and Main has returned.
            reason = inputsReason(replayGiven, keysGiven);
            break;
        }
        if (more || (fast && !paced)) continue;
        // Asleep until the next call falls due (ProcessMs: within a millisecond).
        const int64_t frameAt = framesLeft ? dueOf(pending) : kNever;
        const int64_t keyAt = keyIndex < options.keys.size() ? options.keys[keyIndex].atUs : kNever;
        const int64_t wake = std::min({nextMsUs, nextGuiUs, frameAt, keyAt, endUs});
        std::this_thread::sleep_until(fast ? paceFromWall + microseconds(wake - paceFromUs) : start + microseconds(wake));
    }

    output.clearStatus();
    entry.stopped();
    emulator.stopMeasurement();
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
    while (!mainDone && Clock::now() < waitEnd && qorvend::platform::interruptCount() == interruptsAtStop) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    const bool logsWritten = output.endAsc();
    if (!logsWritten && status == 0) status = 1;
    if (!mainDone) {
        // A fault of the plug-in: shown and counted even with -q.
        output.fault("the plug-in's Main did not return after the stop; leaving without unloading it");
        printSummary(output, emulator, summary, delivered);
        if (status == 0) status = 1;
        if (report != nullptr) {
            report->stopped(summary.reason, summary.seconds, status);
            report->finish(nullptr);
        }
        output.flush();
        std::_Exit(status);
    }
    mainThread.join();
    if (report != nullptr) report->stopped(summary.reason, summary.seconds, status);
    printSummary(output, emulator, summary, delivered);
    return status;
}

}  // namespace qvhost
