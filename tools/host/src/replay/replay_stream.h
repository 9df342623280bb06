// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// The frames of a checked log, streamed during the measurement.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "replay/replay_input.h"

namespace qvhost {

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
