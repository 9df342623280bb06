// replay/: the --replay input: a log's frames with their networks, handed to the measurement.

#include "replay/replay_input.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "database/input_error.h"
#include "platform/tool_support.h"

namespace qvhost {

namespace {

// Frames per chunk of a stream, and chunks read ahead per reader: a few
// megabytes in all.
constexpr size_t kChunkFrames = 8192;
constexpr size_t kChunksAhead = 6;
// The most a chunk packs into (a frame takes at most 85 bytes).
constexpr size_t kChunkBytes = kChunkFrames * 85;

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

// Reads the log and calls onFrame(frame, network) for every frame. Throws
// InputError: the first malformed line, else the first frame whose
// interface names no network. When every frame comes from one interface
// that names no network, and `fallback` names a network, the frames go to
// that network, with a warning; `assumed` (where not null) is then that
// interface.
template <class OnFrame>
void scanLog(std::istream& in, const std::string& fileName, const Database& database, const InterfaceMap& interfaceMap,
             std::streamsize maxBytes, LogFormat format, LogWarnings* warnings, OnFrame&& onFrame,
             const std::string& fallback = {}, std::string* assumed = nullptr) {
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

    // A malformed line anywhere in the log is reported before an unknown interface.
    const std::optional<int> fallbackNetwork =
        fallback.empty() ? std::nullopt : database.findNetwork(fallback);
    bool unknown = false;  // refused, once the rest is checked for malformed lines
    bool anyKnown = false;
    long unknownLine = 0;
    std::vector<std::string> unknownNames;  // in the order met, the first few
    bool unknownIsChannel = false;
    readLog(
        format, in, fileName,
        [&](const FrameView& frame) {
            const std::optional<int> network = networkOf(frame.iface, frame.channel);
            if (network) {
                anyKnown = true;
                if (!unknownNames.empty()) unknown = true;
                if (!unknown) onFrame(frame, *network);
                return;
            }
            if (unknownNames.empty()) {
                unknownLine = frame.line;
                unknownIsChannel = frame.channel > 0;
            }
            if (std::find(unknownNames.begin(), unknownNames.end(), frame.iface) == unknownNames.end()) {
                if (unknownNames.size() < 16) unknownNames.emplace_back(frame.iface);
                if (unknownNames.size() > 1) unknown = true;
            }
            if (anyKnown || !fallbackNetwork) unknown = true;
            if (!unknown) onFrame(frame, *fallbackNetwork);
        },
        maxBytes, warnings);
    const char* const kind = unknownIsChannel ? "channel" : "interface";
    auto quoted = [&](const std::string& name) { return unknownIsChannel ? name : "\"" + name + "\""; };
    if (unknown && (anyKnown || unknownNames.size() == 1)) {
        throw InputError(fileName, unknownLine,
                         std::string(kind) + " " + quoted(unknownNames.front()) + " names no network (use --map " +
                             unknownNames.front() + "=NETWORK)");
    }
    if (unknown) {
        std::string names;
        std::string maps;
        for (const std::string& name : unknownNames) {
            names += (names.empty() ? "" : ", ") + quoted(name);
            maps += (maps.empty() ? "--map " : " --map ") + name + "=NETWORK";
        }
        throw InputError(fileName, unknownLine,
                         std::string(kind) + "s " + names + " name no network: give each its network (" + maps + ")");
    }
    if (!unknownNames.empty()) {
        if (assumed != nullptr) *assumed = unknownNames.front();
        if (warnings != nullptr) {
            warnings->push_back(fileName + ": every frame comes from " + kind + " " + quoted(unknownNames.front()) +
                                ", which names no network: replayed on " + fallback + " (use --map " +
                                unknownNames.front() + "=NETWORK for another)");
        }
    }
}

void appendTo(Replay& replay, const FrameView& frame, int network) {
    // A remote request carries no data bytes.
    replay.append(frame.timestampUs, frame.id, frame.extended, frame.errorFrame, frame.remote, network, frame.data,
                  frame.remote ? 0 : frame.length);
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
        ++out.frames;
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

std::ifstream openLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, "cannot open the log");
    return in;
}

bool worthTwoThreads(const std::string& path, std::uintmax_t twoThreadsFrom, std::uintmax_t& size) {
    std::error_code error;
    size = std::filesystem::file_size(path, error);
    return !error && size >= twoThreadsFrom && size >= 2;
}

// readReplayFile for the file at `path`, named `name` in what it reports.
Replay readReplayFileAs(const std::string& path, const std::string& name, const Database& database,
                        const InterfaceMap& interfaceMap, std::uintmax_t twoThreadsFrom, LogWarnings* warnings,
                        const std::string& fallback) {
    std::ifstream in = openLog(path);
    const LogFormat format = detectLogFormat(in, name);
    std::uintmax_t size = 0;
    // The halves know nothing of each other's interfaces: a log that needs
    // the fallback network is read in one go.
    if (format == LogFormat::Candump && worthTwoThreads(path, twoThreadsFrom, size)) {
        auto halves = readHalves(path, size, [&](std::istream& part, std::streamsize maxBytes) {
            std::pair<Replay, LogWarnings> read;
            read.first = readReplay(part, name, database, interfaceMap, maxBytes, LogFormat::Candump, &read.second);
            return read;
        });
        if (halves) {
            halves->first.first.splice(std::move(halves->second.first));
            if (warnings != nullptr) {
                for (auto* half : {&halves->first.second, &halves->second.second}) {
                    warnings->insert(warnings->end(), half->begin(), half->end());
                }
            }
            return std::move(halves->first.first);
        }
    }
    return readReplay(in, name, database, interfaceMap, -1, format, warnings, fallback);
}

ReplayCheck checkReplayFileAs(const std::string& path, const std::string& name, const Database& database,
                              const InterfaceMap& interfaceMap, std::uintmax_t twoThreadsFrom,
                              const std::string& fallback) {
    std::ifstream in = openLog(path);
    ReplayCheck check;
    check.name = name;
    check.format = detectLogFormat(in, name);
    std::uintmax_t size = 0;
    auto keep = [&check](Spilled&& part) {
        check.frames += part.frames;
        check.warnings.insert(check.warnings.end(), part.warnings.begin(), part.warnings.end());
        check.spills.push_back(std::move(part.spill));
    };
    if (check.format == LogFormat::Candump && worthTwoThreads(path, twoThreadsFrom, size)) {
        auto halves = readHalves(path, size, [&](std::istream& part, std::streamsize maxBytes) {
            return spillFrames(part, name, database, interfaceMap, maxBytes, LogFormat::Candump);
        });
        if (halves) {
            keep(std::move(halves->first));
            keep(std::move(halves->second));
        }
    }
    if (check.spills.empty()) {
        keep(spillFrames(in, name, database, interfaceMap, -1, check.format, fallback, &check.assumedInterface));
        if (!check.assumedInterface.empty()) check.assumedNetwork = fallback;
    }
    // All of the frames or none: a stream reads the log again without them.
    if (std::any_of(check.spills.begin(), check.spills.end(), [](const auto& spill) { return !spill; })) {
        check.spills.clear();
    }
    return check;
}

// A copy of what a pipe (or another file that is not a regular one) holds,
// in a temporary file of its own that is removed when the last owner goes:
// the log is read more than once and its format told from its first bytes.
std::shared_ptr<const std::string> copyToTemporaryFile(const std::string& path) {
    std::ifstream in = openLog(path);
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) throw InputError(path, 0, "cannot copy the log into a temporary file: no temporary directory");
    std::random_device random;
    std::FILE* out = nullptr;
    std::string copy;
    for (int attempt = 0; attempt < 100 && out == nullptr; ++attempt) {
        copy = (directory / ("qorvend-host-" + std::to_string(random()) + std::to_string(random()) + ".log")).string();
        out = std::fopen(copy.c_str(), "wbx");
    }
    if (out == nullptr) throw InputError(path, 0, "cannot copy the log into a temporary file: cannot create one");
    std::shared_ptr<const std::string> owner(new std::string(copy), [](const std::string* name) {
        std::error_code ignored;
        std::filesystem::remove(*name, ignored);
        delete name;
    });
    std::vector<char> buffer(size_t{1} << 16);
    bool written = true;
    while (written && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        written = std::fwrite(buffer.data(), 1, got, out) == got;
    }
    if (std::fclose(out) != 0 || !written || in.bad()) {
        throw InputError(path, 0, "cannot copy the log into a temporary file (is the disk full?)");
    }
    return owner;
}

}  // namespace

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
    scanLog(in, fileName, database, interfaceMap, maxBytes, format, warnings,
            [&replay](const FrameView& frame, int network) { appendTo(replay, frame, network); }, fallbackNetwork);
    return replay;
}

Replay readReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                      std::uintmax_t twoThreadsFrom, LogWarnings* warnings, const std::string& fallbackNetwork) {
    return readReplayFileAs(path, path, database, interfaceMap, twoThreadsFrom, warnings, fallbackNetwork);
}

ReplayCheck checkReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                            std::uintmax_t twoThreadsFrom, const std::string& fallbackNetwork) {
    return checkReplayFileAs(path, path, database, interfaceMap, twoThreadsFrom, fallbackNetwork);
}

std::unique_ptr<FrameSource> openReplay(const std::string& path, const Database& database,
                                        const InterfaceMap& interfaceMap, std::uintmax_t inMemoryUpTo,
                                        LogWarnings* warnings, const std::string& fallbackNetwork) {
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (!statusError && std::filesystem::is_directory(status)) throw InputError(path, 0, "is a directory, not a log file");
    // A pipe is read once, into a file: `source` is what is read from then.
    std::shared_ptr<const std::string> copy;
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        copy = copyToTemporaryFile(path);
    }
    const std::string& source = copy ? *copy : path;
    // What the frames pack into, about: at most half a text log's size. A
    // BLF log's size tells nothing (its containers are compressed, its
    // header may be unfinished): it is read into memory until its frames
    // take more than inMemoryUpTo bytes, and streamed when they do.
    LogFormat format = LogFormat::Candump;
    std::uintmax_t packed = 0;
    {
        std::ifstream in = openLog(source);
        format = detectLogFormat(in, path);
        std::error_code error;
        packed = std::filesystem::file_size(source, error) / 2;
        if (error) packed = 0;
    }
    LogWarnings found;
    std::unique_ptr<FrameSource> frames;
    if (format == LogFormat::Blf) {
        struct TooLong {};
        try {
            std::ifstream in = openLog(source);
            Replay replay;
            LogWarnings read;
            std::uintmax_t bytes = 0;
            scanLog(
                in, path, database, interfaceMap, -1, format, &read,
                [&](const FrameView& frame, int network) {
                    // A packed frame takes its data and at most 11 bytes more.
                    bytes += 11u + frame.length;
                    if (bytes > inMemoryUpTo) throw TooLong{};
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
            readReplayFileAs(source, path, database, interfaceMap, std::uintmax_t{4} << 20, &found, fallbackNetwork));
    } else if (!frames) {
        ReplayCheck check = checkReplayFileAs(source, path, database, interfaceMap, std::uintmax_t{4} << 20,
                                              fallbackNetwork);
        found = std::move(check.warnings);
        check.warnings.clear();
        check.keep = copy;
        frames = std::make_unique<ReplayStream>(source, std::move(check), database, interfaceMap);
    }
    // The BLF reader says so itself, naming the byte where the log ends.
    if (frames->total() == 0 && format != LogFormat::Blf) found.push_back(path + ": the log has no frames");
    if (warnings != nullptr) warnings->insert(warnings->end(), found.begin(), found.end());
    return frames;
}

namespace {

// Bytes of a candump log per segment: about 3 chunks' worth of lines, so
// that a reader ahead of the consumer holds a whole segment.
constexpr std::uintmax_t kSegmentBytes = std::uintmax_t{1} << 20;

// Thrown inside a reader when the consumer is gone.
struct Stopped {};

// Where segment k of a candump log starts: after the first line break at
// or after byte k * kSegmentBytes - 1 (0 for the first, the size past the end).
std::uintmax_t segmentStart(std::ifstream& in, size_t segment, std::uintmax_t size) {
    if (segment == 0) return 0;
    std::uintmax_t at = segment * kSegmentBytes - 1;
    if (at >= size) return size;
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    char buffer[4096];
    for (;;) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0) return size;
        if (const void* found = std::memchr(buffer, '\n', static_cast<size_t>(got))) {
            return at + static_cast<std::uintmax_t>(static_cast<const char*>(found) - buffer) + 1;
        }
        at += static_cast<std::uintmax_t>(got);
    }
}

// The interface the check found every frame on, mapped to the network the
// frames went to: the log is read again without the check's reasoning.
InterfaceMap withAssumed(InterfaceMap interfaceMap, const ReplayCheck& check) {
    if (!check.assumedInterface.empty()) interfaceMap.emplace_back(check.assumedInterface, check.assumedNetwork);
    return interfaceMap;
}

}  // namespace

ReplayStream::ReplayStream(std::string path, ReplayCheck check, const Database& database, InterfaceMap interfaceMap)
    : path_(std::move(path)),
      name_(check.name.empty() ? path_ : check.name),
      keep_(std::move(check.keep)),
      format_(check.format),
      total_(check.frames),
      database_(database),
      interfaceMap_(withAssumed(std::move(interfaceMap), check)),
      spills_(std::move(check.spills)) {
    std::error_code error;
    size_ = std::filesystem::file_size(path_, error);
    if (spills_.empty() && !error && format_ == LogFormat::Candump && size_ > kSegmentBytes) {
        segments_ = static_cast<size_t>((size_ + kSegmentBytes - 1) / kSegmentBytes);
        readers_ = kMaxReaders;
    }
    try {
        for (int r = 0; r < readers_; ++r) threads_[r] = std::thread([this, r] { produce(r); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        throw;
    }
}

ReplayStream::~ReplayStream() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

std::exception_ptr ReplayStream::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

Replay ReplayStream::takeFree() {
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            Replay chunk = std::move(free_.back());
            free_.pop_back();
            chunk.clear();
            return chunk;
        }
    }
    Replay chunk;
    chunk.reserve(kChunkBytes);
    return chunk;
}

void ReplayStream::publish(int reader, Piece&& piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_[reader].size() < kChunksAhead || stop_; });
    if (stop_) throw Stopped{};
    ready_[reader].push_back(std::move(piece));
    lock.unlock();
    changed_.notify_all();
}

void ReplayStream::readSegment(int reader, size_t segment) {
    std::ifstream in = openLog(path_);
    std::streamsize maxBytes = -1;
    if (segments_ > 1) {
        const std::uintmax_t start = segmentStart(in, segment, size_);
        const std::uintmax_t end = segmentStart(in, segment + 1, size_);
        in.clear();
        in.seekg(static_cast<std::streamoff>(start));
        maxBytes = static_cast<std::streamsize>(end - start);
    }
    Piece piece{segment, false, takeFree()};
    // Warnings were given when the log was checked.
    scanLog(in, name_, database_, interfaceMap_, maxBytes, format_, nullptr, [&](const FrameView& frame, int network) {
        appendTo(piece.chunk, frame, network);
        if (piece.chunk.size() >= kChunkFrames) {
            publish(reader, std::move(piece));
            piece = Piece{segment, false, takeFree()};
        }
    });
    piece.last = true;
    publish(reader, std::move(piece));
}

constexpr const char* kSpillLost = "the frames packed in a temporary file when the log was checked could not be read back";

void ReplayStream::readSpills() {
    size_t frames = 0;
    for (const auto& spill : spills_) {
        for (;;) {
            Piece piece{0, false, takeFree()};
            bool fault = false;
            if (!piece.chunk.readFrom(spill.get(), fault)) {
                if (fault) throw std::runtime_error(name_ + ": " + kSpillLost);
                break;
            }
            frames += piece.chunk.size();
            publish(0, std::move(piece));
        }
    }
    if (frames != total_) throw std::runtime_error(name_ + ": " + kSpillLost);
    publish(0, Piece{0, true, Replay()});
}

void ReplayStream::produce(int reader) {
    try {
        if (!spills_.empty()) {
            readSpills();
        } else {
            for (size_t segment = static_cast<size_t>(reader); segment < segments_;
                 segment += static_cast<size_t>(readers_)) {
                readSegment(reader, segment);
            }
        }
    } catch (const Stopped&) {
    } catch (const InputError&) {
        // The log was checked before: it changed since.
        std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::make_exception_ptr(
                InputError(name_, 0, "the log changed after it was checked and no longer reads as it did"));
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        finished_[reader] = true;
    }
    changed_.notify_all();
}

size_t ReplayStream::nextFrames(ReplayFrame* frames, size_t max) {
    for (;;) {
        if (reader_) {
            if (const size_t n = reader_->next(frames, max); n > 0) return n;
        }
        if (segment_ >= segments_) return 0;
        const int reader = static_cast<int>(segment_ % static_cast<size_t>(readers_));
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_[reader].empty() || finished_[reader] || error_; });
        if (error_ || ready_[reader].empty()) return 0;  // see error()
        Piece piece = std::move(ready_[reader].front());
        ready_[reader].pop_front();
        if (piece.last) ++segment_;
        // The chunk before the current one is delivered in full: it is free again.
        if (!retired_.empty()) free_.push_back(std::move(retired_));
        retired_ = std::move(current_);
        current_ = std::move(piece.chunk);
        reader_.emplace(current_);
        lock.unlock();
        changed_.notify_all();
    }
}

}  // namespace qvhost
