#include "measurement.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "input_error.h"
#include "qorvend/messages.h"

namespace qvhost {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

extern "C" void onInterrupt(int signal) {
    interrupts.fetch_add(1);
    std::signal(signal, onInterrupt);  // some systems reset the handler
}

constexpr auto kGuiInterval = milliseconds(100);
constexpr auto kStatusInterval = milliseconds(500);
constexpr auto kStatusAfter = milliseconds(2000);
// How far ProcessMs catches up in one turn when the loop fell behind.
constexpr int kMaxCatchUpMs = 1000;
// Frames delivered per turn in --fast mode, so that ProcessMs keeps its pace.
constexpr size_t kFastBatch = 1000;

std::optional<int> canInterfaceNumber(const std::string& iface) {
    for (const char* prefix : {"vcan", "can"}) {
        const std::string p(prefix);
        if (iface.size() > p.size() && iface.compare(0, p.size(), p) == 0 && iface.size() - p.size() <= 3 &&
            iface.find_first_not_of("0123456789", p.size()) == std::string::npos) {
            return std::atoi(iface.c_str() + p.size());
        }
    }
    return std::nullopt;
}

void printSummary(Output& output, Emulator& emulator, const char* reason, double seconds, long delivered) {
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
    std::snprintf(line, sizeof line, "  frames replayed: %ld\n", delivered);
    text += line;
    output.flush();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

std::vector<ReplayFrame> assignNetworks(const std::vector<Frame>& frames, const Database& database,
                                        const std::vector<std::pair<std::string, std::string>>& interfaceMap,
                                        const std::string& fileName) {
    std::vector<ReplayFrame> result;
    result.reserve(frames.size());
    for (const Frame& frame : frames) {
        std::optional<int> network;
        for (const auto& [iface, target] : interfaceMap) {
            if (iface == frame.iface) network = database.findNetwork(target);
        }
        if (!network) network = database.findNetwork(frame.iface);
        if (!network) network = canInterfaceNumber(frame.iface);
        if (!network || *network < 0 || static_cast<size_t>(*network) >= database.networks.size()) {
            throw InputError(fileName, frame.line,
                             "interface \"" + frame.iface + "\" names no network (use --map " + frame.iface +
                                 "=NETWORK)");
        }
        result.push_back(ReplayFrame{frame, *network});
    }
    return result;
}

int runMeasurement(const Options& options, Plugin& plugin, Emulator& emulator, Output& output,
                   const std::vector<ReplayFrame>& replay) {
    const EntryPoints& entry = plugin.entry();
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

    const int64_t firstTimestamp = replay.empty() ? 0 : replay.front().frame.timestampUs;
    auto dueOf = [&](const ReplayFrame& f) { return start + microseconds(f.frame.timestampUs - firstTimestamp); };
    const Clock::time_point end =
        options.durationSeconds
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.durationSeconds))
            : Clock::time_point::max();

    uint32_t msCount = 0;
    Clock::time_point nextMs = start + milliseconds(1);
    Clock::time_point nextGui = start + kGuiInterval;
    Clock::time_point nextStatus = start + kStatusAfter;
    size_t frameIndex = 0;
    size_t keyIndex = 0;
    long delivered = 0;
    unsigned char noData[1] = {0};
    const char* reason = "Main returned";
    int status = 0;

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
        for (size_t batch = 0; frameIndex < replay.size() && batch < kFastBatch; ++batch) {
            const ReplayFrame& f = replay[frameIndex];
            if (!options.fast && dueOf(f) > now) break;
            ++frameIndex;
            ++delivered;
            emulator.countReceived();
            const Frame& frame = f.frame;
            if (frame.errorFrame) {
                entry.errorFrame(static_cast<uint32_t>(f.network), frame.id, 0, 0);
                continue;
            }
            std::vector<unsigned char> data(frame.data.begin(), frame.data.end());
            entry.everyMessage(f.network, frame.id, frame.timestampUs, 0, static_cast<int32_t>(data.size()),
                               frame.extended ? MSG_FLAG_EXTENDED_ID : 0, data.empty() ? noData : data.data());
        }
        while (keyIndex < options.keys.size() &&
               start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.keys[keyIndex].atSeconds)) <= now) {
            entry.keyPress(options.keys[keyIndex].key, options.keys[keyIndex].flags);
            ++keyIndex;
        }
        if (now >= nextStatus) {
            char line[128];
            std::snprintf(line, sizeof line, "%8.1f s  %ld frames sent  %ld replayed", emulator.secondsSinceStart(),
                          emulator.sent(), delivered);
            output.status(line);
            nextStatus = now + kStatusInterval;
        }
        if (mainDone) break;
        if (interrupts.load() > 0) {
            reason = "interrupted";
            status = 130;
            break;
        }
        if (now >= end) {
            reason = "duration reached";
            break;
        }
        Clock::time_point wake = nextMs;
        if (frameIndex < replay.size() && options.fast) wake = now;
        std::this_thread::sleep_until(wake);
    }

    output.clearStatus();
    entry.stopped();
    emulator.stopMeasurement();
    const double seconds = emulator.secondsSinceStart();

    // Main returns when the plug-in is done with it; a stop does not cut it short.
    const int interruptsAtStop = interrupts.load();
    const Clock::time_point waitEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(options.stopTimeoutSeconds));
    while (!mainDone && Clock::now() < waitEnd && interrupts.load() == interruptsAtStop) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    output.endAsc();
    if (!mainDone) {
        output.warning("the plug-in's Main did not return after the stop; leaving without unloading it");
        printSummary(output, emulator, reason, seconds, delivered);
        output.flush();
        std::_Exit(status);
    }
    mainThread.join();
    printSummary(output, emulator, reason, seconds, delivered);
    return status;
}

}  // namespace qvhost
