#include "blf.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "input_error.h"

#if defined(QORVEND_HOST_ZLIB)
#include <zlib.h>
#endif
#if defined(QORVEND_HOST_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace qvhost {

namespace {

constexpr size_t kFileHeaderSize = 144;  // as written; a file may declare more
constexpr size_t kFileHeaderFields = 72;
constexpr size_t kObjectBaseSize = 16;     // "LOBJ", header size, version, object size, type
constexpr size_t kContainerHeaderSize = 16;  // method, uncompressed size
constexpr size_t kContainerData = 128 * 1024;
constexpr uint32_t kLargestContainer = 64u << 20;
constexpr uint32_t kMostInflatedPerByte = 1100;  // deflate's limit is about 1032

enum ObjectType : uint32_t {
    kCanMessage = 1,
    kLogContainer = 10,
    kCanErrorExt = 73,
    kCanMessage2 = 86,
    kCanFdMessage = 100,
    kCanFdMessage64 = 101,
};

constexpr uint32_t kExtendedBit = 0x80000000u;
constexpr uint8_t kRemoteFlag = 0x80;
constexpr uint8_t kTransmitFlag = 0x01;
constexpr uint32_t kTimeTenMicros = 1;
constexpr uint32_t kTimeOneNanos = 2;

constexpr uint8_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) {
    return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32;
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// The header's start time (a SYSTEMTIME in local time) in microseconds since
// the epoch; 0 for a time that is none.
int64_t startTimeUs(const uint8_t* systemTime) {
    const int year = get16(systemTime);
    const int month = get16(systemTime + 2);
    const int day = get16(systemTime + 6);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = get16(systemTime + 8);
    tm.tm_min = get16(systemTime + 10);
    tm.tm_sec = get16(systemTime + 12);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return 0;
    return static_cast<int64_t>(t) * 1'000'000 + static_cast<int64_t>(get16(systemTime + 14)) * 1000;
}

void putSystemTime(std::vector<uint8_t>& out, int64_t us) {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(us / 1'000'000);
    if (const std::tm* local = us > 0 ? std::localtime(&t) : nullptr) tm = *local;
    else tm.tm_year = -1900;  // no time: all fields 0
    put16(out, static_cast<uint16_t>(tm.tm_year + 1900));
    put16(out, static_cast<uint16_t>(us > 0 ? tm.tm_mon + 1 : 0));
    put16(out, static_cast<uint16_t>(tm.tm_wday));
    put16(out, static_cast<uint16_t>(tm.tm_mday));
    put16(out, static_cast<uint16_t>(tm.tm_hour));
    put16(out, static_cast<uint16_t>(tm.tm_min));
    put16(out, static_cast<uint16_t>(tm.tm_sec));
    put16(out, static_cast<uint16_t>(us > 0 ? (us / 1000) % 1000 : 0));
}

// A container as read from the file, with its object bytes once inflated;
// or, at the end, the fault met reading the file there.
struct Container {
    uint64_t at = 0;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> inflated;
    const uint8_t* bytes = nullptr;  // the objects: in `inflated`, or in `stored` when kept as they are
    size_t size = 0;
    bool end = false;  // nothing follows: the file's end (`at` is its size) or `error`
    std::exception_ptr error;
};

// Reads the containers of a BLF log in order and inflates them ahead of the
// thread that reads their objects, on workers of their own: each takes the
// next container from the file and inflates it while the others do the
// same. Inflating takes most of the time a BLF log needs.
class ContainerSource {
public:
    ContainerSource(std::istream& in, const std::string& file, uint64_t offset)
        : in_(in), file_(file), offset_(offset) {
        const unsigned cores = std::thread::hardware_concurrency();
        const size_t workers = std::clamp<size_t>(cores, 2, kMaxWorkers);
        try {
            inlineDecompressor_ = makeDecompressor();
            for (size_t i = 0; i < workers; ++i) workers_[i].decompressor = makeDecompressor();
        } catch (...) {
            freeDecompressor(inlineDecompressor_);
            for (Worker& worker : workers_) freeDecompressor(worker.decompressor);
            throw;
        }
        try {
            for (size_t i = 0; i < workers; ++i) {
                Worker& worker = workers_[i];
                worker.thread = std::thread([this, &worker] { run(worker); });
                ++started_;
            }
        } catch (const std::system_error&) {
            // Fewer workers, or none: then containers are read as they are asked for.
        }
    }
    ~ContainerSource() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        workerWake_.notify_all();
        for (Worker& worker : workers_) {
            if (worker.thread.joinable()) worker.thread.join();
            freeDecompressor(worker.decompressor);
        }
        freeDecompressor(inlineDecompressor_);
    }
    ContainerSource(const ContainerSource&) = delete;
    ContainerSource& operator=(const ContainerSource&) = delete;

    // The next container; it stays valid until the next call.
    const Container& next() {
        if (started_ == 0) {
            Container& c = slots_[0];
            if (!readNext(c)) inflateOrFault(c, inlineDecompressor_);
            return c;
        }
        std::unique_lock lock(mutex_);
        if (holding_) {
            ready_[released_ % kSlots] = false;
            ++released_;
            holding_ = false;
            if (idleWorkers_ > 0) workerWake_.notify_one();
        }
        const size_t slot = taken_ % kSlots;
        if (!(taken_ < claimed_ && ready_[slot])) {
            ++readerWaits_;
            readerWake_.wait(lock, [&] { return taken_ < claimed_ && ready_[slot]; });
            --readerWaits_;
        }
        ++taken_;
        holding_ = true;
        return slots_[slot];
    }

private:
    static constexpr size_t kSlots = 16;
    static constexpr size_t kMaxWorkers = 4;

#if defined(QORVEND_HOST_LIBDEFLATE)
    using Decompressor = libdeflate_decompressor*;
    static Decompressor makeDecompressor() {
        Decompressor d = libdeflate_alloc_decompressor();
        if (d == nullptr) throw std::bad_alloc();
        return d;
    }
    static void freeDecompressor(Decompressor d) {
        if (d != nullptr) libdeflate_free_decompressor(d);
    }
#else
    using Decompressor = void*;  // zlib's one-call inflate keeps no state
    static Decompressor makeDecompressor() { return nullptr; }
    static void freeDecompressor(Decompressor) {}
#endif

    struct Worker {
        Decompressor decompressor = nullptr;
        std::thread thread;
    };

    void run(Worker& worker) {
        for (;;) {
            size_t slot;
            {
                std::unique_lock lock(mutex_);
                if (!((claimed_ - released_ < kSlots && !ended_) || stop_)) {
                    ++idleWorkers_;
                    workerWake_.wait(lock, [&] { return (claimed_ - released_ < kSlots && !ended_) || stop_; });
                    --idleWorkers_;
                }
                if (stop_ || ended_) return;
                // The file is read in order, under the lock; inflating is not.
                slot = claimed_ % kSlots;
                ++claimed_;
                if (readNext(slots_[slot])) ended_ = true;
            }
            Container& c = slots_[slot];
            if (!c.end) inflateOrFault(c, worker.decompressor);
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                ready_[slot] = true;
                wake = readerWaits_ > 0;
            }
            // Wakes are costly: only one that someone waits for is sent.
            if (wake) readerWake_.notify_one();
        }
    }

    // Reads the next container into c; true when nothing follows it (the
    // file's end or a fault, which c then holds).
    bool readNext(Container& c) {
        c.end = false;
        c.error = nullptr;
        try {
            if (!fill(c)) {
                c.end = true;
                c.at = offset_;
            }
        } catch (...) {
            c.end = true;
            c.error = std::current_exception();
        }
        return c.end;
    }

    void inflateOrFault(Container& c, Decompressor decompressor) {
        try {
            inflate(c, decompressor);
        } catch (const std::bad_alloc&) {
            c.error = std::make_exception_ptr(InputError(
                file_, 0, "byte " + std::to_string(c.at) + ": a container too large for the memory there is"));
        } catch (...) {
            c.error = std::current_exception();
        }
    }

    [[noreturn]] void fail(uint64_t at, const std::string& message) const {
        throw InputError(file_, 0, "byte " + std::to_string(at) + ": " + message);
    }
    size_t readSome(uint8_t* out, size_t n) {
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<size_t>(in_.gcount());
    }
    void skip(size_t n) {
        uint8_t scratch[256];
        while (n > 0) {
            const size_t step = std::min(n, sizeof scratch);
            if (readSome(scratch, step) != step) return;
            n -= step;
        }
    }

    // Reads up to the next container and inflates it; false at the file's end.
    bool fill(Container& c) {
        for (;;) {
            uint8_t base[kObjectBaseSize];
            const uint64_t at = offset_;
            c.at = at;
            const size_t got = readSome(base, sizeof base);
            if (got == 0) return false;
            if (got < sizeof base) fail(at, "the file ends inside an object header");
            if (std::memcmp(base, "LOBJ", 4) != 0) fail(at, "expected an object (LOBJ)");
            const uint32_t size = get32(base + 8);
            const uint32_t type = get32(base + 12);
            if (size < kObjectBaseSize || size > kLargestContainer) {
                fail(at, "object size " + std::to_string(size) + " (expected 16 bytes to 64 MiB)");
            }
            offset_ = at + size + size % 4;
            if (type != kLogContainer) {
                skip(size - kObjectBaseSize + size % 4);
                continue;
            }
            c.stored.resize(size - kObjectBaseSize);
            if (readSome(c.stored.data(), c.stored.size()) != c.stored.size()) {
                fail(at, "the file ends inside an object");
            }
            skip(size % 4);  // padding
            return true;
        }
    }

    void inflate(Container& c, [[maybe_unused]] Decompressor decompressor) const {
        if (c.stored.size() < kContainerHeaderSize) fail(c.at, "a container without its header");
        const uint16_t method = get16(c.stored.data());
        const uint32_t uncompressed = get32(c.stored.data() + 8);
        const uint8_t* data = c.stored.data() + kContainerHeaderSize;
        const size_t size = c.stored.size() - kContainerHeaderSize;
        if (method == 0) {
            c.bytes = data;
            c.size = size;
            return;
        }
        if (method != 2) {
            fail(c.at, "a container compressed by method " + std::to_string(method) + " (expected 0 or 2, zlib)");
        }
#if defined(QORVEND_HOST_ZLIB)
        // Writers fill containers of 128 KiB; a far larger claim is no BLF.
        if (uncompressed > kLargestContainer) {
            fail(c.at, "a container that declares " + std::to_string(uncompressed) + " bytes (expected at most 64 MiB)");
        }
        // Deflate packs at most about 1032 bytes into one: a larger claim
        // would only make room for bytes that cannot come.
        if (uncompressed / kMostInflatedPerByte > size) {
            fail(c.at, "a container that declares " + std::to_string(uncompressed) + " bytes, more than its " +
                           std::to_string(size) + " bytes of zlib data can hold");
        }
        if (c.inflated.size() < uncompressed) c.inflated.resize(uncompressed);
#if defined(QORVEND_HOST_LIBDEFLATE)
        const bool whole = libdeflate_zlib_decompress(decompressor, data, size, c.inflated.data(), uncompressed,
                                                      nullptr) == LIBDEFLATE_SUCCESS;
#else
        uLongf length = uncompressed;
        const bool whole = uncompress(c.inflated.data(), &length, data, static_cast<uLong>(size)) == Z_OK &&
                           length == uncompressed;
#endif
        if (!whole) {
            fail(c.at, "a container whose zlib data does not inflate to the " + std::to_string(uncompressed) +
                           " bytes it declares");
        }
        c.bytes = c.inflated.data();
        c.size = uncompressed;
#else
        (void)uncompressed;
        (void)size;
        fail(c.at, "a zlib-compressed container (this build of qorvend-host has no zlib)");
#endif
    }

    std::istream& in_;
    const std::string& file_;
    uint64_t offset_;  // of the next object in the file
    Container slots_[kSlots];
    std::mutex mutex_;
    std::condition_variable readerWake_;  // a container the reader waits for is ready
    std::condition_variable workerWake_;  // a slot is free, or stop
    size_t readerWaits_ = 0;
    size_t idleWorkers_ = 0;
    bool ready_[kSlots] = {};  // inflated, or the end
    size_t claimed_ = 0;       // containers read from the file, in all
    size_t taken_ = 0;         // of them, handed to the reader
    size_t released_ = 0;      // of them, done with
    bool holding_ = false;
    bool ended_ = false;  // the file's end or a fault is read: nothing more to claim
    bool stop_ = false;
    Decompressor inlineDecompressor_ = nullptr;  // for containers read as they are asked for
    Worker workers_[kMaxWorkers];
    size_t started_ = 0;
};

// Reads the objects inside the containers, which may run from one
// container into the next.
class BlfReader {
public:
    BlfReader(std::istream& in, const std::string& file, const std::function<void(const FrameView&)>& onFrame)
        : in_(in), file_(file), onFrame_(onFrame) {}

    void read() {
        uint8_t header[kFileHeaderFields];
        in_.read(reinterpret_cast<char*>(header), sizeof header);
        if (static_cast<size_t>(in_.gcount()) != sizeof header || std::memcmp(header, "LOGG", 4) != 0) {
            fail(0, "not a BLF log (expected the signature LOGG and a header of 144 bytes)");
        }
        const uint32_t headerSize = get32(header + 4);
        if (headerSize < kFileHeaderFields) fail(4, "header size " + std::to_string(headerSize) + " (expected at least 72)");
        startUs_ = startTimeUs(header + 40);
        in_.ignore(static_cast<std::streamsize>(headerSize - kFileHeaderFields));

        ContainerSource source(in_, file_, headerSize);
        for (;;) {
            const Container& c = source.next();
            if (c.error) std::rethrow_exception(c.error);
            if (c.end) {
                if (carry_.size() >= kObjectBaseSize) fail(c.at, "the last container ends inside an object");
                return;
            }
            feed(c.bytes, c.size, c.at);
        }
    }

private:
    // Bytes of the next container joined to an object that runs into it,
    // at first: most such objects are short.
    static constexpr size_t kJoin = 256;

    [[noreturn]] void fail(uint64_t at, const std::string& message) const {
        throw InputError(file_, 0, "byte " + std::to_string(at) + ": " + message);
    }

    // Reads the objects of a container; what is left of one that runs on
    // into the next container is kept in carry_.
    void feed(const uint8_t* data, size_t size, uint64_t at) {
        size_t from = 0;
        if (!carry_.empty()) {
            const size_t before = carry_.size();
            const size_t joined = std::min(size, kJoin);
            carry_.insert(carry_.end(), data, data + joined);
            size_t pos = objects(carry_.data(), carry_.size(), 0, at);
            if (pos > before) {
                from = pos - before;  // the object that ran on ends inside this container
                carry_.clear();
            } else {
                // A long object: join all of this container.
                carry_.insert(carry_.end(), data + joined, data + size);
                pos = objects(carry_.data(), carry_.size(), pos, at);
                carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(pos));
                return;
            }
        }
        const size_t pos = objects(data, size, from, at);
        carry_.assign(data + pos, data + size);
    }

    // The whole objects in data from pos on; returns where the first that
    // is not whole starts (or the end).
    size_t objects(const uint8_t* data, size_t size, size_t pos, uint64_t containerAt) {
        for (;;) {
            // Objects are padded; the next one starts within a few bytes.
            size_t found = pos;
            while (found < size && found < pos + 8 && (size - found < 4 || std::memcmp(data + found, "LOBJ", 4) != 0)) {
                ++found;
            }
            if (found + kObjectBaseSize > size) return pos;  // continues in the next container
            if (std::memcmp(data + found, "LOBJ", 4) != 0) fail(containerAt, "expected an object (LOBJ) inside a container");
            const uint8_t* object = data + found;
            const uint16_t headerVersion = get16(object + 6);
            const uint32_t objectSize = get32(object + 8);
            const uint32_t type = get32(object + 12);
            if (objectSize < kObjectBaseSize) fail(containerAt, "an object of " + std::to_string(objectSize) + " bytes inside a container");
            if (objectSize > size - found) return pos;
            pos = found + objectSize;
            const size_t headerSize = headerVersion == 1 ? 16 : headerVersion == 2 ? 24 : 0;
            if (headerSize == 0 || objectSize < kObjectBaseSize + headerSize) continue;  // read over, as others do
            const uint8_t* h = object + kObjectBaseSize;
            const uint32_t timeFlags = get32(h);
            const uint64_t time = get64(h + 8);
            const uint64_t offsetUs = timeFlags == kTimeTenMicros ? time * 10 : (time + 500) / 1000;
            frame(type, h + headerSize, objectSize - kObjectBaseSize - headerSize,
                  startUs_ + static_cast<int64_t>(offsetUs), containerAt);
        }
    }

    void frame(uint32_t type, const uint8_t* p, size_t size, int64_t timestampUs, uint64_t at) {
        // One view for all frames: only what a frame has is set, and no
        // reader looks past its length.
        FrameView& f = view_;
        f.timestampUs = timestampUs;
        f.errorFrame = false;
        f.remote = false;
        f.fd = false;
        f.fdFlags = 0;
        f.length = 0;
        auto need = [&](size_t bytes) {
            if (size < bytes) fail(at, "an object of type " + std::to_string(type) + " that is too short");
        };
        uint32_t id = 0;
        switch (type) {
        case kCanMessage:
        case kCanMessage2: {
            need(16);  // channel, flags, dlc, identifier, 8 data bytes
            f.channel = get16(p);
            f.remote = (p[2] & kRemoteFlag) != 0;
            f.length = std::min<uint8_t>(p[3], 8);
            id = get32(p + 4);
            std::memcpy(f.data, p + 8, f.length);
            break;
        }
        case kCanFdMessage: {
            need(84);  // ..., frame length, bit count, FD flags, valid bytes, 5 spare, 64 data bytes
            f.channel = get16(p);
            f.remote = (p[2] & kRemoteFlag) != 0;
            id = get32(p + 4);
            const uint8_t fdFlags = p[13];
            f.fd = (fdFlags & 0x1) != 0;
            f.fdFlags = static_cast<uint8_t>(((fdFlags & 0x2) ? 1 : 0) | ((fdFlags & 0x4) ? 2 : 0));
            f.length = std::min<uint8_t>(p[14], f.fd ? 64 : 8);
            std::memcpy(f.data, p + 20, f.length);
            break;
        }
        case kCanFdMessage64: {
            need(40);
            f.channel = p[0];
            const uint8_t valid = p[2];
            id = get32(p + 4);
            const uint32_t flags = get32(p + 12);
            f.remote = (flags & 0x0010) != 0;
            f.fd = (flags & 0x1000) != 0;
            f.fdFlags = static_cast<uint8_t>(((flags & 0x2000) ? 1 : 0) | ((flags & 0x4000) ? 2 : 0));
            f.length = std::min<uint8_t>(valid, f.fd ? 64 : 8);
            need(40 + f.length);
            std::memcpy(f.data, p + 40, f.length);
            break;
        }
        case kCanErrorExt: {
            need(32);  // channel, length, flags, ecc, position, dlc, spare, frame length, identifier, ...
            f.channel = get16(p);
            f.errorFrame = true;
            id = get32(p + 16);
            break;
        }
        default:
            return;  // other objects: read over
        }
        f.extended = (id & kExtendedBit) != 0;
        f.id = id & 0x1FFFFFFFu;
        if (!f.extended && f.id > 0x7FF && !f.errorFrame) f.extended = true;
        if (f.remote) f.length = 0;
        if (f.channel != channel_) {
            channel_ = f.channel;
            channelText_ = std::to_string(f.channel);
        }
        f.iface = channelText_;
        f.line = 0;
        onFrame_(f);
    }

    std::istream& in_;
    const std::string& file_;
    const std::function<void(const FrameView&)>& onFrame_;
    int64_t startUs_ = 0;
    std::vector<uint8_t> carry_;  // the start of an object that runs on into the next container
    int channel_ = -1;            // whose number channelText_ holds
    std::string channelText_;
    FrameView view_;
};
}  // namespace

bool looksLikeBlf(const char* head, size_t size) {
    return size >= 4 && std::memcmp(head, "LOGG", 4) == 0;
}

void readBlf(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             LogWarnings* /*warnings*/) {
    BlfReader(in, fileName, onFrame).read();
}

void BlfWriter::writeHeader(uint64_t fileSize) {
    std::vector<uint8_t> header;
    header.insert(header.end(), {'L', 'O', 'G', 'G'});
    put32(header, kFileHeaderSize);
    // Application (id, major, minor, build) and log format version 2.6.8.1.
    header.insert(header.end(), {0, 0, 0, 0, 2, 6, 8, 1});
    put64(header, fileSize);
    put64(header, uncompressedSize_ + kFileHeaderSize);
    put32(header, static_cast<uint32_t>(objects_));
    put32(header, 0);
    putSystemTime(header, started_ ? startUs_ : 0);
    putSystemTime(header, started_ ? lastUs_ : 0);
    header.resize(kFileHeaderSize, 0);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
}

void BlfWriter::write(const Frame& frame, int channel, bool transmitted) {
    if (!started_) {
        // Whole milliseconds: the header keeps no more, and object times count from it.
        startUs_ = std::max<int64_t>(frame.timestampUs, 0) / 1000 * 1000;
        started_ = true;
        writeHeader(0);  // a stand-in until finish() knows the sizes
    }
    lastUs_ = std::max(lastUs_, frame.timestampUs);
    const uint32_t id = frame.id | (frame.extended ? kExtendedBit : 0u);
    const uint8_t flags = static_cast<uint8_t>((frame.remote ? kRemoteFlag : 0) | (transmitted ? kTransmitFlag : 0));
    const size_t length = std::min<size_t>(frame.data.size(), frame.fd ? 64 : 8);
    uint8_t dlc = 15;
    for (uint8_t code = 0; code < 16; ++code) {
        if (kDlcLengths[code] >= length) {
            dlc = code;
            break;
        }
    }
    std::vector<uint8_t> body;
    uint32_t type;
    put16(body, static_cast<uint16_t>(channel));
    body.push_back(flags);
    if (frame.fd) {
        type = kCanFdMessage;
        body.push_back(dlc);
        put32(body, id);
        put32(body, 0);  // frame length
        body.push_back(0);  // bit count
        body.push_back(static_cast<uint8_t>(0x1 | ((frame.fdFlags & 1) ? 0x2 : 0) | ((frame.fdFlags & 2) ? 0x4 : 0)));
        body.push_back(static_cast<uint8_t>(length));
        body.resize(body.size() + 5, 0);
        body.insert(body.end(), frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(length));
        body.resize(body.size() + 64 - length, 0);
    } else {
        type = kCanMessage;
        body.push_back(static_cast<uint8_t>(length));
        put32(body, id);
        body.insert(body.end(), frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(length));
        body.resize(body.size() + 8 - length, 0);
    }
    const uint32_t objectSize = static_cast<uint32_t>(kObjectBaseSize + 16 + body.size());
    buffer_.insert(buffer_.end(), {'L', 'O', 'B', 'J'});
    put16(buffer_, static_cast<uint16_t>(kObjectBaseSize + 16));
    put16(buffer_, 1);  // header version
    put32(buffer_, objectSize);
    put32(buffer_, type);
    put32(buffer_, kTimeOneNanos);
    put16(buffer_, 0);  // client index
    put16(buffer_, 0);  // object version
    put64(buffer_, static_cast<uint64_t>(std::max<int64_t>(frame.timestampUs - startUs_, 0)) * 1000);
    buffer_.insert(buffer_.end(), body.begin(), body.end());
    buffer_.resize(buffer_.size() + objectSize % 4, 0);
    ++objects_;
    while (buffer_.size() >= kContainerData) flushContainer();
}

void BlfWriter::flushContainer() {
    const size_t chunk = std::min(buffer_.size(), kContainerData);
    if (chunk == 0) return;
    std::vector<uint8_t> stored;
    uint16_t method = 0;
#if defined(QORVEND_HOST_ZLIB)
    uLongf compressedSize = compressBound(static_cast<uLong>(chunk));
    stored.resize(compressedSize);
    if (compress(stored.data(), &compressedSize, buffer_.data(), static_cast<uLong>(chunk)) == Z_OK) {
        stored.resize(compressedSize);
        method = 2;
    } else {
        stored.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
#else
    stored.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
#endif
    std::vector<uint8_t> head;
    const uint32_t objectSize = static_cast<uint32_t>(kObjectBaseSize + kContainerHeaderSize + stored.size());
    head.insert(head.end(), {'L', 'O', 'B', 'J'});
    put16(head, kObjectBaseSize);
    put16(head, 1);
    put32(head, objectSize);
    put32(head, kLogContainer);
    put16(head, method);
    head.resize(head.size() + 6, 0);
    put32(head, static_cast<uint32_t>(chunk));
    head.resize(head.size() + 4, 0);
    stored.resize(stored.size() + objectSize % 4, 0);
    if (std::fwrite(head.data(), 1, head.size(), file_) != head.size() ||
        std::fwrite(stored.data(), 1, stored.size(), file_) != stored.size()) {
        failed_ = true;
    }
    uncompressedSize_ += kObjectBaseSize + kContainerHeaderSize + chunk;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
}

bool BlfWriter::finish() {
    if (!started_) writeHeader(0);
    while (!buffer_.empty()) flushContainer();
    // The header again, now with the file size, the counts and the end time.
    if (std::fseek(file_, 0, SEEK_END) == 0) {
        const long size = std::ftell(file_);
        if (size >= 0 && std::fseek(file_, 0, SEEK_SET) == 0) {
            writeHeader(static_cast<uint64_t>(size));
            std::fseek(file_, 0, SEEK_END);
        }
    }
    std::fflush(file_);
    return !failed_ && std::ferror(file_) == 0;
}

}  // namespace qvhost
