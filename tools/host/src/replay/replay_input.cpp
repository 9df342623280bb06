// replay/: the --replay input: a log's frames with their networks, handed to the measurement.

#include "replay/replay_input.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "database/input_error.h"
#include "platform/tool_support.h"
#include "replay/log_networks.h"
#include "replay/replay_stream.h"

namespace qvhost {

namespace {

// Ctrl-C, looked for every 64 Ki frames while a log is read before the
// measurement (the measurement itself looks for it on its own).
void stopOnInterrupt(size_t frames, const std::string& fileName) {
    if ((frames & 0xFFFF) == 0 && qorvend::platform::interruptCount() > 0) {
        throw Interrupted("interrupted while reading " + fileName);
    }
}

// The frames of (a part of) a log, counted and packed into a temporary
// file chunk by chunk; no file when none could be made or written.
struct Spilled {
    size_t frames = 0;
    LogWarnings warnings;
    std::shared_ptr<std::FILE> spill;
};

Spilled spillFrames(std::istream& in, const std::string& fileName, const Database& database,
                    const InterfaceMap& interfaceMap, std::streamsize maxBytes, LogFormat format,
                    const std::string& fallback = {}, std::string* assumed = nullptr) {
    Spilled out;
    out.spill.reset(qorvend::platform::openTemporaryFile(), [](std::FILE* f) {
        if (f != nullptr) std::fclose(f);
    });
    Replay chunk;
    if (out.spill) chunk.reserve(kChunkBytes);
    auto flush = [&] {
        if (out.spill && !chunk.writeTo(out.spill.get())) out.spill.reset();  // counted only, from here on
        chunk.clear();
    };
    scanLog(in, fileName, database, interfaceMap, maxBytes, format, &out.warnings,
            [&](const FrameView& frame, int network) {
        stopOnInterrupt(++out.frames, fileName);
        if (!out.spill) return;
        appendTo(chunk, frame, network);
        if (chunk.size() >= kChunkFrames) flush();
    }, fallback, assumed);
    flush();
    if (out.spill && (std::fflush(out.spill.get()) != 0 || std::fseek(out.spill.get(), 0, SEEK_SET) != 0)) {
        out.spill.reset();
    }
    return out;
}

// The two halves of a candump file, each read by readPart(stream, maxBytes)
// on a thread of its own; nothing when either half has a fault or the file
// has no line break after its middle.
template <class ReadPart>
auto readHalves(const std::string& path, std::uintmax_t size, ReadPart readPart)
    -> std::optional<std::pair<decltype(readPart(std::declval<std::istream&>(), std::streamsize{})),
                               decltype(readPart(std::declval<std::istream&>(), std::streamsize{}))>> {
    using Part = decltype(readPart(std::declval<std::istream&>(), std::streamsize{}));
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

    Part later{};
    bool laterFailed = false;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                later = readPart(second, -1);
            } catch (...) {
                laterFailed = true;  // the caller reads the whole file again and reports the fault
            }
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    Part earlier{};
    bool earlierFailed = false;
    try {
        earlier = readPart(first, split);
    } catch (...) {
        earlierFailed = true;
    }
    worker.join();
    if (earlierFailed || laterFailed) return std::nullopt;
    return std::make_pair(std::move(earlier), std::move(later));
}

// The one choice of how a log file is read through for the measurement:
// a candump file of twoThreadsFrom bytes or more as two halves, each by
// readPart(stream, maxBytes) on a thread of its own; any other log, and one
// whose halves do not both read (the reading in one go then reports the
// fault), whole by readWhole(stream). The halves know nothing of each
// other's interfaces: a log that needs the fallback network reads whole.
// The parts in order, each as its reader returned it.
template <class ReadPart, class ReadWhole>
auto readInParts(const LogFile& log, std::uintmax_t twoThreadsFrom, ReadPart readPart, ReadWhole readWhole)
    -> std::vector<decltype(readWhole(std::declval<std::istream&>()))> {
    using Part = decltype(readWhole(std::declval<std::istream&>()));
    std::ifstream in = openLog(log.path);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log.path, error);
    if (log.format == LogFormat::Candump && !error && size >= twoThreadsFrom && size >= 2) {
        if (auto halves = readHalves(log.path, size, readPart)) {
            std::vector<Part> parts;
            parts.push_back(std::move(halves->first));
            parts.push_back(std::move(halves->second));
            return parts;
        }
    }
    std::vector<Part> parts;
    parts.push_back(readWhole(in));
    return parts;
}

}  // namespace

Replay readReplayFile(const LogFile& log, const Database& database, const InterfaceMap& interfaceMap,
                      std::uintmax_t twoThreadsFrom, LogWarnings* warnings, const std::string& fallbackNetwork) {
    using Part = std::pair<Replay, LogWarnings>;
    std::vector<Part> parts = readInParts(
        log, twoThreadsFrom,
        [&](std::istream& part, std::streamsize maxBytes) {
            Part read;
            read.first = readReplay(part, log.name, database, interfaceMap, maxBytes, LogFormat::Candump, &read.second);
            return read;
        },
        [&](std::istream& whole) {
            Part read;
            read.first = readReplay(whole, log.name, database, interfaceMap, -1, log.format, &read.second,
                                    fallbackNetwork);
            return read;
        });
    for (size_t i = 1; i < parts.size(); ++i) parts.front().first.splice(std::move(parts[i].first));
    if (warnings != nullptr) {
        for (const Part& part : parts) warnings->insert(warnings->end(), part.second.begin(), part.second.end());
    }
    return std::move(parts.front().first);
}

ReplayCheck checkReplayFile(const LogFile& log, const Database& database, const InterfaceMap& interfaceMap,
                            std::uintmax_t twoThreadsFrom, const std::string& fallbackNetwork) {
    ReplayCheck check;
    check.file = log;
    std::vector<Spilled> parts = readInParts(
        log, twoThreadsFrom,
        [&](std::istream& part, std::streamsize maxBytes) {
            return spillFrames(part, log.name, database, interfaceMap, maxBytes, LogFormat::Candump);
        },
        [&](std::istream& whole) {
            return spillFrames(whole, log.name, database, interfaceMap, -1, log.format, fallbackNetwork,
                               &check.assumedInterface);
        });
    if (!check.assumedInterface.empty()) check.assumedNetwork = fallbackNetwork;
    for (Spilled& part : parts) {
        check.frames += part.frames;
        check.warnings.insert(check.warnings.end(), part.warnings.begin(), part.warnings.end());
        check.spills.push_back(std::move(part.spill));
    }
    // All of the frames or none: a stream reads the log again without them.
    if (std::any_of(check.spills.begin(), check.spills.end(), [](const auto& spill) { return !spill; })) {
        check.spills.clear();
    }
    return check;
}

Replay readReplay(std::istream& in, const std::string& fileName, const Database& database,
                  const InterfaceMap& interfaceMap, std::streamsize maxBytes, LogFormat format,
                  LogWarnings* warnings, const std::string& fallbackNetwork) {
    Replay replay;
    // Room for the packed log at once, where the stream tells its size (a
    // frame packs into less than half of its line): pages never written cost
    // nothing, a block grown step by step is copied.
    const std::istream::pos_type here = in.tellg();
    if (here != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
        std::streamoff size = in.tellg() - here;
        in.seekg(here);
        if (maxBytes >= 0) size = std::min<std::streamoff>(size, maxBytes);
        if (size > 0) replay.reserve(static_cast<size_t>(size) / 2 + 4096);
    }
    in.clear();
    size_t frames = 0;
    scanLog(in, fileName, database, interfaceMap, maxBytes, format, warnings,
            [&](const FrameView& frame, int network) {
                stopOnInterrupt(++frames, fileName);
                appendTo(replay, frame, network);
            }, fallbackNetwork);
    return replay;
}

Replay readReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                      std::uintmax_t twoThreadsFrom, LogWarnings* warnings, const std::string& fallbackNetwork) {
    return readReplayFile(openLogFile(path), database, interfaceMap, twoThreadsFrom, warnings, fallbackNetwork);
}

ReplayCheck checkReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                            std::uintmax_t twoThreadsFrom, const std::string& fallbackNetwork) {
    return checkReplayFile(openLogFile(path), database, interfaceMap, twoThreadsFrom, fallbackNetwork);
}

std::unique_ptr<FrameSource> openReplay(const std::string& path, const Database& database,
                                        const InterfaceMap& interfaceMap, std::uintmax_t inMemoryUpTo,
                                        LogWarnings* warnings, const std::string& fallbackNetwork,
                                        uint64_t pipeLimit) {
    const LogFile log = openLogFile(path, pipeLimit);
    // What the frames pack into, about: at most half a text log's size. A
    // BLF log's size tells nothing (its containers are compressed, its
    // header may be unfinished): it is read into memory until its frames
    // take more than inMemoryUpTo bytes, and streamed when they do.
    std::error_code sizeError;
    std::uintmax_t packed = std::filesystem::file_size(log.path, sizeError) / 2;
    if (sizeError) packed = 0;
    LogWarnings found;
    std::unique_ptr<FrameSource> frames;
    if (log.format == LogFormat::Blf) {
        struct TooLong {};
        try {
            std::ifstream in = openLog(log.path);
            Replay replay;
            LogWarnings read;
            std::uintmax_t bytes = 0;
            scanLog(
                in, log.name, database, interfaceMap, -1, log.format, &read,
                [&](const FrameView& frame, int network) {
                    // A packed frame takes its data and at most 11 bytes more.
                    bytes += 11u + frame.length;
                    if (bytes > inMemoryUpTo) throw TooLong{};
                    stopOnInterrupt(replay.size() + 1, log.name);
                    appendTo(replay, frame, network);
                },
                fallbackNetwork);
            found = std::move(read);
            frames = std::make_unique<OwnedReplaySource>(std::move(replay));
        } catch (const TooLong&) {
            packed = std::numeric_limits<std::uintmax_t>::max();
        }
    }
    if (!frames && packed <= inMemoryUpTo) {
        // A log that packs into up to inMemoryUpTo bytes is quicker read once
        // into memory than checked and then streamed.
        frames = std::make_unique<OwnedReplaySource>(
            readReplayFile(log, database, interfaceMap, kTwoThreadsFrom, &found, fallbackNetwork));
    } else if (!frames) {
        ReplayCheck check = checkReplayFile(log, database, interfaceMap, kTwoThreadsFrom, fallbackNetwork);
        found = std::move(check.warnings);
        check.warnings.clear();
        frames = std::make_unique<ReplayStream>(log.path, std::move(check), database, interfaceMap);
    }
    // The BLF reader says so itself, naming the byte where the log ends.
    if (frames->total() == 0 && log.format != LogFormat::Blf) found.push_back(path + ": the log has no frames");
    if (warnings != nullptr) warnings->insert(warnings->end(), found.begin(), found.end());
    return frames;
}

}  // namespace qvhost
