// replay/: the --replay input: a log's frames with their networks, handed to the measurement.
//
// The frames of a --replay log with their networks, packed: a varint time
// step from the frame before, the identifier with its flags, the network,
// the length and the data bytes. A frame of four data bytes takes about 12
// bytes instead of the 40 of its log line. The log is read back in order only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace qvhost {

constexpr uint8_t kFd = 1, kFdBrs = 2, kFdEsi = 4;

struct ReplayFrame {
    int64_t timestampUs = 0;  // as logged
    uint32_t id = 0;          // without the flag bits
    int32_t network = 0;
    bool extended = false;
    bool errorFrame = false;
    bool remote = false;  // a remote request: no data bytes
    uint8_t fd = 0;       // kFd, with kFdBrs and kFdEsi: a CAN FD frame and its flags
    uint8_t length = 0;
    const uint8_t* data = nullptr;  // `length` bytes inside the Replay
};

// Where a measurement takes the frames it replays from.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Up to `max` next frames into `frames`; how many (0 after the last one).
    virtual size_t nextFrames(ReplayFrame* frames, size_t max) = 0;
    // The next frame, or false after the last one.
    bool next(ReplayFrame& frame) { return nextFrames(&frame, 1) == 1; }
    // How many frames there are in all.
    virtual size_t total() const = 0;
    // A fault met after the log was checked (it changed meanwhile), or null.
    virtual std::exception_ptr error() const { return nullptr; }
};

class Replay {
public:
    Replay() = default;
    // A moved-from Replay is empty.
    Replay(Replay&& other) noexcept { *this = std::move(other); }
    Replay& operator=(Replay&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        count_ = std::exchange(other.count_, 0);
        return *this;
    }

    // Room for `bytes` bytes of packed frames, allocated but not yet touched.
    void reserve(size_t bytes);
    // Appends a frame; length at most 64, network not negative; `fd`: a
    // CAN FD frame (kFd), with the bit rate switch (kFdBrs) and the error
    // state indicator (kFdEsi).
    void append(int64_t timestampUs, uint32_t id, bool extended, bool errorFrame, bool remote, int32_t network,
                const uint8_t* data, uint8_t length, uint8_t fd = 0);
    // Moves the frames of `later` behind these, without copying them; `later` is left empty.
    void splice(Replay&& later);

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Drops the frames and keeps the first block's room for new ones.
    void clear();

    // Writes the packed frames to `file`, a record per block, as they are
    // (for this process to read back). Returns false on a write error.
    bool writeTo(std::FILE* file) const;
    // Reads the next record writeTo wrote in place of the frames held.
    // Returns false at the end of the file, and on a fault (then `fault`
    // is set).
    bool readFrom(std::FILE* file, bool& fault);

    // Reads the frames in order.
    class Reader {
    public:
        explicit Reader(const Replay& replay) : replay_(replay) {}
        // The next frame, or false after the last one.
        bool next(ReplayFrame& frame);
        // Up to `max` next frames, fewer only at the end; how many.
        size_t next(ReplayFrame* frames, size_t max);

    private:
        const Replay& replay_;
        size_t block_ = 0;
        size_t at_ = 0;
        int64_t timestampUs_ = 0;
    };

private:
    // Pages for the packed frames from the system's large-buffer call: a
    // long log fills megabytes, whose page faults cost more than packing.
    class Bytes {
    public:
        Bytes() = default;
        explicit Bytes(size_t capacity);
        Bytes(Bytes&& other) noexcept { *this = std::move(other); }
        Bytes& operator=(Bytes&& other) noexcept;
        ~Bytes();
        uint8_t* get() const { return data_; }
        size_t capacity() const { return capacity_; }

    private:
        uint8_t* data_ = nullptr;
        size_t capacity_ = 0;
    };
    // The time steps of a block start from 0, so that blocks packed apart
    // follow one another as they are.
    struct Block {
        Bytes bytes;
        size_t used = 0;
        size_t frames = 0;
        int64_t lastTimestampUs = 0;  // of its last frame (0 while it has none)
    };
    std::vector<Block> blocks_;
    size_t count_ = 0;
};

}  // namespace qvhost
