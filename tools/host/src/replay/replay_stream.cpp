// replay/: the --replay input: a log's frames with their networks, handed to the measurement.

#include "replay/replay_stream.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "database/input_error.h"
#include "replay/log_networks.h"

namespace qvhost {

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
      name_(check.file.name.empty() ? path_ : check.file.name),
      keep_(std::move(check.file.keep)),
      format_(check.file.format),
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
