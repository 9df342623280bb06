// replay/: the --replay input: a log's frames with their networks, handed to the measurement.

#include "replay/packed_frames.h"

#include <cstring>
#include <new>

#include "platform/tool_support.h"

namespace qvhost {

namespace {

// The longest frame: time step and identifier (with its 6 flag bits) in 10
// and 6 varint bytes, the network in 5, the length byte, 64 data bytes.
constexpr size_t kMaxPackedFrame = 10 + 6 + 5 + 1 + 64;

uint8_t* putVarint(uint8_t* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
    return out;
}

uint64_t getVarint(const uint8_t*& in) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = *in++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

}  // namespace

Replay::Bytes::Bytes(size_t capacity)
    : data_(static_cast<uint8_t*>(qorvend::platform::allocateLargeBuffer(capacity))), capacity_(capacity) {
    if (data_ == nullptr) throw std::bad_alloc();
}

Replay::Bytes& Replay::Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        qorvend::platform::freeLargeBuffer(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Replay::Bytes::~Bytes() {
    qorvend::platform::freeLargeBuffer(data_, capacity_);
}

void Replay::reserve(size_t bytes) {
    if (blocks_.empty()) blocks_.emplace_back();
    Block& block = blocks_.back();
    if (bytes <= block.bytes.capacity()) return;
    // Fresh pages, touched only as frames are appended.
    Bytes grown(bytes);
    if (block.used > 0) std::memcpy(grown.get(), block.bytes.get(), block.used);
    block.bytes = std::move(grown);
}

void Replay::append(int64_t timestampUs, uint32_t id, bool extended, bool errorFrame, bool remote, int32_t network,
                    const uint8_t* data, uint8_t length, uint8_t fd) {
    if (blocks_.empty() || blocks_.back().bytes.capacity() - blocks_.back().used < kMaxPackedFrame) {
        // A full block stays where it is: the frames go on in a new one, half
        // as large again, so that no packed byte is ever copied.
        const size_t capacity = blocks_.empty() ? 0 : blocks_.back().bytes.capacity();
        if (blocks_.empty() || blocks_.back().used == 0) {
            reserve(capacity + capacity / 2 + 4096);
        } else {
            Block next;
            next.bytes = Bytes(capacity + capacity / 2 + 4096);
            blocks_.push_back(std::move(next));
        }
    }
    Block& block = blocks_.back();
    uint8_t* out = block.bytes.get() + block.used;
    // The time step from the block's last frame, zigzag-coded (a log may go back in time).
    const uint64_t step = static_cast<uint64_t>(timestampUs) - static_cast<uint64_t>(block.lastTimestampUs);
    const bool backwards = timestampUs < block.lastTimestampUs;
    out = putVarint(out, backwards ? ~(step << 1) : step << 1);
    out = putVarint(out, uint64_t{id} << 6 | uint64_t{fd & 7u} << 3 | (extended ? 1u : 0u) | (errorFrame ? 2u : 0u) |
                             (remote ? 4u : 0u));
    out = putVarint(out, static_cast<uint32_t>(network));
    *out++ = length;
    if (length > 0) std::memcpy(out, data, length);
    block.used = static_cast<size_t>(out + length - block.bytes.get());
    ++block.frames;
    block.lastTimestampUs = timestampUs;
    ++count_;
}

void Replay::clear() {
    if (blocks_.size() > 1) blocks_.erase(blocks_.begin() + 1, blocks_.end());
    if (!blocks_.empty()) {
        blocks_[0].used = 0;
        blocks_[0].frames = 0;
        blocks_[0].lastTimestampUs = 0;
    }
    count_ = 0;
}

namespace {

// A block's record: its frames, its bytes and its last frame's time, then the bytes.
struct RecordHead {
    uint64_t frames;
    uint64_t bytes;
    int64_t lastTimestampUs;
};

}  // namespace

bool Replay::writeTo(std::FILE* file) const {
    for (const Block& block : blocks_) {
        if (block.frames == 0) continue;
        const RecordHead head{block.frames, block.used, block.lastTimestampUs};
        if (std::fwrite(&head, sizeof head, 1, file) != 1 ||
            std::fwrite(block.bytes.get(), 1, block.used, file) != block.used) {
            return false;
        }
    }
    return true;
}

bool Replay::readFrom(std::FILE* file, bool& fault) {
    fault = false;
    clear();
    RecordHead head{};
    const size_t got = std::fread(&head, 1, sizeof head, file);
    if (got == 0 && !std::ferror(file)) return false;  // the end
    // A record holds at least a byte per frame and is at most as large as
    // frames of the longest kind.
    if (got != sizeof head || head.frames == 0 || head.bytes < head.frames ||
        head.bytes / kMaxPackedFrame > head.frames) {
        fault = true;
        return false;
    }
    reserve(static_cast<size_t>(head.bytes));
    Block& block = blocks_[0];
    if (std::fread(block.bytes.get(), 1, static_cast<size_t>(head.bytes), file) != head.bytes) {
        fault = true;
        return false;
    }
    block.used = static_cast<size_t>(head.bytes);
    block.frames = static_cast<size_t>(head.frames);
    block.lastTimestampUs = head.lastTimestampUs;
    count_ = block.frames;
    return true;
}

void Replay::splice(Replay&& later) {
    if (later.count_ == 0) return;
    for (Block& block : later.blocks_) blocks_.push_back(std::move(block));
    count_ += later.count_;
    later.blocks_.clear();
    later.count_ = 0;
}

bool Replay::Reader::next(ReplayFrame& frame) {
    return next(&frame, 1) == 1;
}

size_t Replay::Reader::next(ReplayFrame* frames, size_t max) {
    size_t n = 0;
    while (n < max) {
        while (block_ < replay_.blocks_.size() && at_ == replay_.blocks_[block_].used) {
            ++block_;
            at_ = 0;
            timestampUs_ = 0;
        }
        if (block_ == replay_.blocks_.size()) break;
        const Block& block = replay_.blocks_[block_];
        const uint8_t* const begin = block.bytes.get();
        const uint8_t* in = begin + at_;
        const uint8_t* const end = begin + block.used;
        // The frames of this block, in one loop.
        for (; n < max && in != end; ++n) {
            ReplayFrame& frame = frames[n];
            const uint64_t zigzag = getVarint(in);
            const uint64_t step = (zigzag & 1) != 0 ? ~(zigzag >> 1) : zigzag >> 1;
            timestampUs_ = static_cast<int64_t>(static_cast<uint64_t>(timestampUs_) + step);
            const uint64_t key = getVarint(in);
            frame.timestampUs = timestampUs_;
            frame.id = static_cast<uint32_t>(key >> 6);
            frame.fd = static_cast<uint8_t>(key >> 3 & 7);
            frame.extended = (key & 1) != 0;
            frame.errorFrame = (key & 2) != 0;
            frame.remote = (key & 4) != 0;
            frame.network = static_cast<int32_t>(getVarint(in));
            frame.length = *in++;
            frame.data = in;
            in += frame.length;
        }
        at_ = static_cast<size_t>(in - begin);
    }
    return n;
}

}  // namespace qvhost
