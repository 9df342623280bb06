#include "measurement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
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

constexpr auto kGuiInterval = milliseconds(100);
constexpr auto kStatusInterval = milliseconds(500);
constexpr auto kStatusAfter = milliseconds(2000);
// How far ProcessMs catches up in one turn when the loop fell behind.
constexpr int kMaxCatchUpMs = 1000;
// Frames delivered per turn in --fast mode, so that ProcessMs keeps its pace.
constexpr size_t kFastBatch = 1000;

// What a replay delivered: frames in all, and the remote requests among them.
struct Delivered {
    long frames = 0;
    long remote = 0;
};

void printSummary(Output& output, Emulator& emulator, const char* reason, double seconds, const Delivered& delivered,
                  size_t replayFrames) {
    if (output.quiet()) return;
    output.clearStatus();
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "qorvend-host: measurement stopped (%s) after %.3f s\n", reason, seconds);
    text += line;
    std::snprintf(line, sizeof line, "  frames sent: %ld\n", emulator.sent());
    text += line;
    for (const auto& [name, count] : emulator.sentPerMessage()) {
        std::snprintf(line, sizeof line, "  %8ld  %s\n", count, name.c_str());
        text += line;
    }
    std::snprintf(line, sizeof line, "  frames replayed: %ld of %zu\n", delivered.frames, replayFrames);
    text += line;
    std::snprintf(line, sizeof line, "  remote requests replayed: %ld (delivered without data bytes)\n",
                  delivered.remote);
    text += line;
    output.flush();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

int runMeasurement(const Options& options, const EntryPoints& entry, Emulator& emulator, Output& output,
                   FrameSource& replay) {
    HostFunctionTable table = emulator.table();
    entry.init(emulator.handle(), &table);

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
    const int64_t firstTimestamp = framesLeft ? pending.timestampUs : 0;
    // A step of more than a century counts as a century: the clock's
    // nanoseconds would overflow beyond some 292 years.
    constexpr int64_t kMaxStepUs = 100LL * 366 * 24 * 3600 * 1'000'000;
    auto dueOf = [&](const ReplayFrame& f) {
        return start + microseconds(std::clamp(f.timestampUs - firstTimestamp, -kMaxStepUs, kMaxStepUs));
    };
    const Clock::time_point end =
        options.durationSeconds
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.durationSeconds))
            : Clock::time_point::max();

    uint32_t msCount = 0;
    Clock::time_point nextMs = start + milliseconds(1);
    Clock::time_point nextGui = start + kGuiInterval;
    Clock::time_point nextStatus = start + kStatusAfter;
    size_t keyIndex = 0;
    Delivered delivered;
    // The plug-in gets a copy of each frame's bytes: what it writes there stays its own.
    unsigned char data[64] = {0};
    const char* reason = "Main returned";
    int status = 0;
    // Interrupts counted when the loop ends: any later one (even while Stopped
    // runs) ends the wait for Main.
    int interruptsAtStop = 0;
    report::Report* const report = output.report();

    for (;;) {
        const Clock::time_point now = Clock::now();
        // Whatever fell due up to now is delivered before a stop is noticed.
        for (int n = 0; nextMs <= now && n < kMaxCatchUpMs; ++n) {
            entry.processMs(++msCount);
            nextMs += milliseconds(1);
        }
        if (nextMs <= now) nextMs = now + milliseconds(1);
        if (nextGui <= now) {
            entry.processGui();
            nextGui += kGuiInterval;
            if (nextGui <= now) nextGui = now + kGuiInterval;
        }
        size_t batch = 0;
        for (; framesLeft && batch < kFastBatch; ++batch) {
            const ReplayFrame f = pending;
            if (!options.fast && dueOf(f) > now) break;
            framesLeft = nextFrame(pending);
            if (f.errorFrame) {
                entry.errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
                continue;
            }
            delivered.remote += f.remote ? 1 : 0;
            if (f.length > 0) std::memcpy(data, f.data, f.length);
            else data[0] = 0;
            // A database message's frame becomes its current state first, so
            // that messageInit inside EveryMessage answers from it. A remote
            // request carries no data and leaves the state as it is.
            if (!f.remote) emulator.frameDelivered(f.network, f.id, f.extended, f.data, f.length);
            if (report != nullptr) report->received(f, f.timestampUs - firstTimestamp);
            entry.everyMessage(f.network, f.id, f.timestampUs, 0, f.length, f.extended ? MSG_FLAG_EXTENDED_ID : 0,
                               data);
        }
        delivered.frames += static_cast<long>(batch);
        emulator.countReceived(static_cast<long>(batch));  // once per batch: the counter is atomic
        while (keyIndex < options.keys.size() &&
               start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.keys[keyIndex].atSeconds)) <= now) {
            entry.keyPress(options.keys[keyIndex].key, options.keys[keyIndex].flags);
            ++keyIndex;
        }
        if (now >= nextStatus) {
            char line[128];
            std::snprintf(line, sizeof line, "%8.1f s  %ld frames sent  %ld replayed", emulator.secondsSinceStart(),
                          emulator.sent(), delivered.frames);
            output.status(line);
            nextStatus = now + kStatusInterval;
        }
        interruptsAtStop = qorvend::platform::interruptCount();
        // A replay is delivered in full unless the measurement is stopped.
        if (mainDone && !framesLeft) break;
        if (interruptsAtStop > 0) {
            reason = "interrupted";
            status = 130;
            break;
        }
        if (now >= end) {
            reason = "duration reached";
            break;
        }
        Clock::time_point wake = nextMs;
        if (framesLeft && options.fast) wake = now;
        std::this_thread::sleep_until(wake);
    }

    output.clearStatus();
    entry.stopped();
    emulator.stopMeasurement();
    const double seconds = emulator.secondsSinceStart();

    // Main returns when the plug-in is done with it; a stop does not cut it short.
    const Clock::time_point waitEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(options.stopTimeoutSeconds));
    while (!mainDone && Clock::now() < waitEnd && qorvend::platform::interruptCount() == interruptsAtStop) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (report != nullptr) report->stopped(reason, seconds, status);
    output.endAsc();
    if (!mainDone) {
        output.warning("the plug-in's Main did not return after the stop; leaving without unloading it");
        printSummary(output, emulator, reason, seconds, delivered, replay.total());
        if (report != nullptr) report->finish(nullptr);
        output.flush();
        std::_Exit(status);
    }
    mainThread.join();
    printSummary(output, emulator, reason, seconds, delivered, replay.total());
    return status;
}

}  // namespace qvhost
