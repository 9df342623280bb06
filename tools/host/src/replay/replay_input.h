// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// The frames of a --replay log with their networks: read whole into a
// Replay, checked and counted, or streamed during the measurement.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/database.h"
#include "logs/detect.h"
#include "replay/packed_frames.h"

namespace qvhost {

using InterfaceMap = std::vector<std::pair<std::string, std::string>>;

// Reads a log and finds the network of every frame, by --map, a network
// identifier, canN / vcanN, or (ASC, BLF, TRC) channel N as network N - 1.
// A log whose frames all come from one interface that names no network
// replays on fallbackNetwork, where that is given, with a warning saying so;
// several such interfaces are refused, naming the --map options to give.
// Throws InputError naming the log and the line: the first malformed line,
// else the first frame whose interface names no network. What the reader
// steps over goes to `warnings` when that is not null.
Replay readReplay(std::istream& in, const std::string& fileName, const Database& database,
                  const InterfaceMap& interfaceMap, std::streamsize maxBytes = -1,
                  LogFormat format = LogFormat::Candump, LogWarnings* warnings = nullptr,
                  const std::string& fallbackNetwork = {});

// readReplay for the log file at `path`, in the format its content (or
// name) shows. A candump file of twoThreadsFrom bytes or more is read as two
// halves on two threads; when either half has a fault, the whole file is
// read again in one go, so that the fault reported is the same.
Replay readReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                      std::uintmax_t twoThreadsFrom = std::uintmax_t{4} << 20, LogWarnings* warnings = nullptr,
                      const std::string& fallbackNetwork = {});

// What checkReplayFile found: the log's format, how many frames it has, what
// the reader stepped over, and the frames packed in temporary files (in
// order), unless one of them could not be written.
struct ReplayCheck {
    LogFormat format = LogFormat::Candump;
    size_t frames = 0;
    LogWarnings warnings;
    std::vector<std::shared_ptr<std::FILE>> spills;
    std::string name;              // the log's name in messages, where not its path
    std::string assumedInterface;  // the one interface that named no network
    std::string assumedNetwork;    // and the network its frames went to
    std::shared_ptr<const void> keep;  // what must live as long as the file read (a pipe's copy)
};

// Reads the log file as readReplayFile does, with the same faults, keeping
// the count of its frames in memory and the frames, packed, in temporary
// files: a stream then reads them back instead of reading the log again.
ReplayCheck checkReplayFile(const std::string& path, const Database& database, const InterfaceMap& interfaceMap,
                            std::uintmax_t twoThreadsFrom = std::uintmax_t{4} << 20,
                            const std::string& fallbackNetwork = {});

// Frames from a Replay of its own.
class OwnedReplaySource : public FrameSource {
public:
    explicit OwnedReplaySource(Replay replay) : replay_(std::move(replay)), reader_(replay_) {}
    size_t nextFrames(ReplayFrame* frames, size_t max) override { return reader_.next(frames, max); }
    size_t total() const override { return replay_.size(); }

private:
    Replay replay_;
    Replay::Reader reader_;
};

// The frames of --replay: a log whose frames pack into up to inMemoryUpTo
// bytes (a text log of up to twice that size) read whole (readReplayFile),
// a longer one checked and then streamed (ReplayStream), so that memory
// stays within a bound whatever the log's length. Throws InputError for a
// log that does not check. What the reader stepped over goes to `warnings`
// when that is not null (once, although a streamed log is read twice), and
// so does a log without frames. A directory is refused; a pipe (any file
// that is not a regular one) is read once into a temporary file.
// fallbackNetwork: see readReplay.
std::unique_ptr<FrameSource> openReplay(const std::string& path, const Database& database,
                                        const InterfaceMap& interfaceMap,
                                        std::uintmax_t inMemoryUpTo = std::uintmax_t{32} << 20,
                                        LogWarnings* warnings = nullptr, const std::string& fallbackNetwork = {});

// Frames of a checked log file, read on threads of their own a few chunks
// ahead of the consumer: memory stays the same whatever the log's length.
// The packed frames the check left are read back by one thread; without
// them the log is read again: a candump log in segments of a megabyte by
// two threads, taking turns, other logs by one. A frame's bytes stay valid
// until the second call of nextFrames() (or next()) after the one that gave it.
class ReplayStream : public FrameSource {
public:
    ReplayStream(std::string path, ReplayCheck check, const Database& database, InterfaceMap interfaceMap);
    ~ReplayStream() override;
    ReplayStream(const ReplayStream&) = delete;
    ReplayStream& operator=(const ReplayStream&) = delete;

    // The frames of one chunk at a time; waits for the readers when they
    // are behind.
    size_t nextFrames(ReplayFrame* frames, size_t max) override;
    size_t total() const override { return total_; }
    std::exception_ptr error() const override;

private:
    // Packed frames of one segment; the last piece of a segment says so.
    struct Piece {
        size_t segment = 0;
        bool last = false;
        Replay chunk;
    };
    static constexpr int kMaxReaders = 2;

    void produce(int reader);
    void readSegment(int reader, size_t segment);
    void readSpills();
    Replay takeFree();
    void publish(int reader, Piece&& piece);

    const std::string path_;
    const std::string name_;  // in messages
    const std::shared_ptr<const void> keep_;
    const LogFormat format_;
    const size_t total_;
    const Database database_;  // a copy: the caller's may move on
    const InterfaceMap interfaceMap_;
    const std::vector<std::shared_ptr<std::FILE>> spills_;
    std::uintmax_t size_ = 0;
    size_t segments_ = 1;
    int readers_ = 1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> ready_[kMaxReaders];  // read, not yet delivered
    bool finished_[kMaxReaders] = {};       // the reader has published its last piece
    std::vector<Replay> free_;              // delivered, to be filled again
    bool stop_ = false;                     // the consumer is gone
    std::exception_ptr error_;

    // The consumer's side.
    size_t segment_ = 0;  // whose pieces come next
    Replay current_;
    Replay retired_;  // the chunk before: its last frame may still be in use
    std::optional<Replay::Reader> reader_;

    std::thread threads_[kMaxReaders];
};

}  // namespace qvhost
