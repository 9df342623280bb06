#include "measurement.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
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

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

Replay readReplay(std::istream& in, const std::string& fileName, const Database& database,
                  const std::vector<std::pair<std::string, std::string>>& interfaceMap, std::streamsize maxBytes,
                  LogFormat format) {
    // The network of each interface name, worked out once.
    struct Interface {
        std::string name;
        std::optional<int> network;
    };
    // A log has a few interfaces: the first ones are found by a byte loop,
    // which beats a library call per frame; any further ones in a map.
    constexpr size_t kScanned = 8;
    std::vector<Interface> interfaces;
    std::map<std::string, std::optional<int>, std::less<>> moreInterfaces;
    auto networkOf = [&](std::string_view iface, int channel) -> std::optional<int> {
        for (const Interface& known : interfaces) {
            if (known.name.size() != iface.size()) continue;
            size_t i = 0;
            while (i < iface.size() && known.name[i] == iface[i]) ++i;
            if (i == iface.size()) return known.network;
        }
        if (const auto found = moreInterfaces.find(iface); found != moreInterfaces.end()) return found->second;
        const std::string name(iface);
        std::optional<int> network;
        for (const auto& [mapped, target] : interfaceMap) {
            if (mapped == name) network = database.findNetwork(target);
        }
        if (!network && channel > 0) network = channel - 1;
        if (!network) network = database.findNetwork(name);
        if (!network) network = canInterfaceNumber(name);
        if (network && (*network < 0 || static_cast<size_t>(*network) >= database.networks.size())) {
            network.reset();
        }
        if (interfaces.size() < kScanned) interfaces.push_back(Interface{name, network});
        else moreInterfaces.emplace(name, network);
        return network;
    };

    Replay replay;
    // Room for the packed log at once, where the stream tells its size (a
    // frame packs into less than half of its line): pages never written cost
    // nothing, a block grown step by step is copied.
    const std::istream::pos_type here = in.tellg();
    if (here != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
        std::streamoff size = in.tellg() - here;
        in.seekg(here);
        if (maxBytes >= 0) size = std::min<std::streamoff>(size, maxBytes);
        if (size > 0) {
            replay.reserve(static_cast<size_t>(size) / 2 + 4096);
        }
    }
    in.clear();
    // A malformed line anywhere in the log is reported before an unknown interface.
    bool unknown = false;
    long unknownLine = 0;
    std::string unknownInterface;
    bool unknownIsChannel = false;
    readLog(
        format, in, fileName,
        [&](const FrameView& frame) {
        if (unknown) return;  // the rest is only checked for malformed lines
        const std::optional<int> network = networkOf(frame.iface, frame.channel);
        if (!network) {
            unknown = true;
            unknownLine = frame.line;
            unknownInterface = frame.iface;
            unknownIsChannel = frame.channel > 0;
            return;
        }
        // A remote request carries no data bytes.
        replay.append(frame.timestampUs, frame.id, frame.extended, frame.errorFrame, frame.remote, *network,
                      frame.data, frame.remote ? 0 : frame.length);
        },
        maxBytes);
    if (unknown) {
        throw InputError(fileName, unknownLine,
                         (unknownIsChannel ? "channel " : "interface \"") + unknownInterface +
                             (unknownIsChannel ? "" : "\"") + " names no network (use --map " + unknownInterface +
                             "=NETWORK)");
    }
    return replay;
}

namespace {

// The two halves of a log file, read on two threads; nothing when either
// half has a fault or the file has no line break after its middle.
std::optional<Replay> readReplayHalves(const std::string& path, std::uintmax_t size, const Database& database,
                                       const std::vector<std::pair<std::string, std::string>>& interfaceMap) {
    std::ifstream second(path, std::ios::binary);
    std::ifstream first(path, std::ios::binary);
    if (!second || !first) return std::nullopt;
    // The second half starts after the first line break from the middle on.
    std::streamoff split = static_cast<std::streamoff>(size / 2);
    second.seekg(split);
    for (char c; second.get(c);) {
        ++split;
        if (c == '\n') break;
    }
    if (!second) return std::nullopt;

    Replay later;
    bool laterFailed = false;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                later = readReplay(second, path, database, interfaceMap);
            } catch (...) {
                laterFailed = true;  // the caller reads the whole file again and reports the fault
            }
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    Replay earlier;
    bool earlierFailed = false;
    try {
        earlier = readReplay(first, path, database, interfaceMap, split);
    } catch (...) {
        earlierFailed = true;
    }
    worker.join();
    if (earlierFailed || laterFailed) return std::nullopt;
    earlier.splice(std::move(later));
    return earlier;
}

}  // namespace

Replay readReplayFile(const std::string& path, const Database& database,
                      const std::vector<std::pair<std::string, std::string>>& interfaceMap,
                      std::uintmax_t twoThreadsFrom) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the log");
    const LogFormat format = detectLogFormat(in, path);
    if (format != LogFormat::Candump) return readReplay(in, path, database, interfaceMap, -1, format);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size >= twoThreadsFrom && size >= 2) {
        if (std::optional<Replay> replay = readReplayHalves(path, size, database, interfaceMap)) {
            return std::move(*replay);
        }
    }
    return readReplay(in, path, database, interfaceMap);
}

int runMeasurement(const Options& options, Plugin& plugin, Emulator& emulator, Output& output,
                   const Replay& replay) {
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

    Replay::Reader frames(replay);
    ReplayFrame pending;  // the next frame to deliver
    bool framesLeft = frames.next(pending);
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
            framesLeft = frames.next(pending);
            if (f.errorFrame) {
                entry.errorFrame(static_cast<uint32_t>(f.network), f.id, 0, 0);
                continue;
            }
            delivered.remote += f.remote ? 1 : 0;
            if (f.length > 0) std::memcpy(data, f.data, f.length);
            else data[0] = 0;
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
        // A replay is delivered in full unless the measurement is stopped.
        if (mainDone && !framesLeft) break;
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
        if (framesLeft && options.fast) wake = now;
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
        printSummary(output, emulator, reason, seconds, delivered, replay.size());
        output.flush();
        std::_Exit(status);
    }
    mainThread.join();
    printSummary(output, emulator, reason, seconds, delivered, replay.size());
    return status;
}

}  // namespace qvhost
