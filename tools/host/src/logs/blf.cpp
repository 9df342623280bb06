// logs/: the log formats, one unit per format with its reader and writer, and the detection of a format.

#include "logs/blf.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "database/input_error.h"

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
constexpr uint32_t kLargestObject = 64u << 20;  // in a container or out of one
constexpr uint32_t kMostInflatedPerByte = 1100;  // deflate's limit is about 1032
constexpr size_t kLargestWrittenObject = 116;    // a CAN FD message, as the writer writes it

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
// Little-endian fields into bytes already there.
void set16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
    set16(p, static_cast<uint16_t>(v));
    set16(p + 2, static_cast<uint16_t>(v >> 16));
}
void set64(uint8_t* p, uint64_t v) {
    set32(p, static_cast<uint32_t>(v));
    set32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The header's start time (a SYSTEMTIME in local time) in microseconds since
// the epoch; 0 for a time that is none.
int64_t startTimeUs(const uint8_t* systemTime) {
    const int year = get16(systemTime);
    const int month = get16(systemTime + 2);
    const int day = get16(systemTime + 6);
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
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
// Reads over n bytes of the stream, in steps that fit a 32-bit streamsize;
// how many there were.
uint64_t skipBytes(std::istream& in, uint64_t n) {
    uint64_t skipped = 0;
    while (n > 0) {
        const auto step = static_cast<std::streamsize>(std::min<uint64_t>(n, uint64_t{1} << 30));
        in.ignore(step);
        const auto got = static_cast<uint64_t>(in.gcount());
        skipped += got;
        if (got != static_cast<uint64_t>(step)) break;
        n -= got;
    }
    return skipped;
}

struct Container {
    uint64_t at = 0;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> inflated;
    const uint8_t* bytes = nullptr;  // the objects: in `inflated`, or in `stored` when kept as they are
    size_t size = 0;
    size_t cost = 0;      // bytes held for it while it is read ahead
    uint64_t others = 0;  // objects outside containers read over before it
    bool end = false;     // nothing follows: the file's end (`at` is its size) or `error`
    bool cut = false;     // the file ends inside the object at `at`: this container, or (at the end) another
    uint64_t fileEnd = 0; // where the file ends, when cut
    std::exception_ptr error;
};

// Reads the containers of a BLF log in order and inflates them ahead of the
// thread that reads their objects, on workers of their own: each takes the
// next container from the file and inflates it while the others do the
// same. Inflating takes most of the time a BLF log needs. The workers start
// with the second container (most short logs have one), and the containers
// read ahead hold at most kBudget bytes between them, or one container.
class ContainerSource {
public:
    ContainerSource(std::istream& in, const std::string& file, uint64_t offset)
        : in_(in), file_(file), offset_(offset) {
        inlineDecompressor_ = makeDecompressor();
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
            trim(c);
            if (inlineReads_ > 0 && !inlineEnded_) startWorkers();
            if (started_ == 0) {
                ++inlineReads_;
                inlineEnded_ = readNext(c);
                if (!inlineEnded_) inflateOrFault(c, inlineDecompressor_);
                return c;
            }
        }
        if (holding_) trim(slots_[released_ % kSlots]);  // the reader's own slot until released
        std::unique_lock lock(mutex_);
        if (holding_) {
            const size_t slot = released_ % kSlots;
            inFlight_ -= slots_[slot].cost;
            ready_[slot] = false;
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
    static constexpr size_t kBudget = 32u << 20;
    static constexpr size_t kKeptCapacity = 1u << 20;  // a slot's buffers beyond this are freed after use
    // Stored bytes are read in growing steps: a size is only a claim.
    static constexpr size_t kFirstRead = 64u << 10;
    static constexpr size_t kReadStep = 1u << 20;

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

    static void trim(Container& c) {
        if (c.stored.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(c.stored);
        if (c.inflated.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(c.inflated);
    }

    void startWorkers() {
        const unsigned cores = std::thread::hardware_concurrency();
        const size_t workers = std::clamp<size_t>(cores, 2, kMaxWorkers);
        for (size_t i = 0; i < workers; ++i) {
            Worker& worker = workers_[i];
            try {
                worker.decompressor = makeDecompressor();
                worker.thread = std::thread([this, &worker] { run(worker); });
            } catch (const std::exception&) {
                // Fewer workers, or none: then containers are read as they are asked for.
                freeDecompressor(worker.decompressor);
                worker.decompressor = nullptr;
                break;
            }
            ++started_;
        }
    }

    void run(Worker& worker) {
        for (;;) {
            size_t slot;
            {
                std::unique_lock lock(mutex_);
                auto claimable = [&] {
                    return claimed_ - released_ < kSlots && (inFlight_ < kBudget || claimed_ == released_) && !ended_;
                };
                if (!(claimable() || stop_)) {
                    ++idleWorkers_;
                    workerWake_.wait(lock, [&] { return claimable() || stop_; });
                    --idleWorkers_;
                }
                if (stop_ || ended_) return;
                // The file is read in order, under the lock; inflating is not.
                slot = claimed_ % kSlots;
                ++claimed_;
                trim(slots_[slot]);
                if (readNext(slots_[slot])) ended_ = true;
                inFlight_ += slots_[slot].cost;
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
        c.cut = false;
        c.error = nullptr;
        c.cost = 0;
        c.others = 0;
        try {
            if (!fill(c)) {
                c.end = true;
                if (!c.cut) c.at = offset_;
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
    // Reads over n bytes; how many there were.
    uint64_t skip(uint64_t n) {
        return skipBytes(in_, n);
    }
    // The file ends inside the object at `at`, `present` bytes after it.
    bool cutOff(Container& c, uint64_t at, uint64_t present) {
        c.cut = true;
        c.at = at;
        c.fileEnd = at + present;
        offset_ = c.fileEnd;
        cutSeen_ = true;
        return false;
    }

    // Reads up to the next container; false at the file's end (c.cut when
    // it ends inside an object). A container the file ends inside is
    // returned with the bytes there are, and c.cut set.
    bool fill(Container& c) {
        if (cutSeen_) return false;
        for (;;) {
            uint8_t base[kObjectBaseSize];
            const uint64_t at = offset_;
            c.at = at;
            const size_t got = readSome(base, sizeof base);
            if (got == 0) return false;
            if (got < sizeof base) return cutOff(c, at, got);
            if (std::memcmp(base, "LOBJ", 4) != 0) fail(at, "expected an object (LOBJ)");
            const uint32_t size = get32(base + 8);
            const uint32_t type = get32(base + 12);
            if (size < kObjectBaseSize || size > kLargestObject) {
                fail(at, "object size " + std::to_string(size) + " (expected 16 bytes to 64 MiB)");
            }
            offset_ = at + size + size % 4;
            if (type != kLogContainer) {
                const uint64_t rest = size - kObjectBaseSize + size % 4;
                if (const uint64_t skipped = skip(rest); skipped != rest) {
                    if (skipped < size - kObjectBaseSize) return cutOff(c, at, kObjectBaseSize + skipped);
                    offset_ = at + kObjectBaseSize + skipped;  // only padding is missing
                    return false;
                }
                ++c.others;
                continue;
            }
            // Read in steps: a file that ends early costs only what it holds.
            const size_t want = size - kObjectBaseSize;
            c.stored.clear();
            while (c.stored.size() < want) {
                const size_t had = c.stored.size();
                c.stored.resize(std::min(want, had + std::clamp<size_t>(had, kFirstRead, kReadStep)));
                const size_t read = readSome(c.stored.data() + had, c.stored.size() - had);
                if (had + read < c.stored.size()) {
                    c.stored.resize(had + read);
                    cutOff(c, at, kObjectBaseSize + c.stored.size());
                    break;
                }
            }
            if (!c.cut) offset_ = at + size + skip(size % 4);  // padding
            c.cost = c.stored.size();
            if (c.stored.size() >= kContainerHeaderSize && get16(c.stored.data()) == 2) {
                c.cost += std::min<uint32_t>(get32(c.stored.data() + 8), kLargestContainer);
            }
            return true;
        }
    }

    void inflate(Container& c, [[maybe_unused]] Decompressor decompressor) const {
        if (c.stored.size() < kContainerHeaderSize) {
            // The file ends inside the container's header: nothing of it is there.
            if (c.cut) {
                c.bytes = nullptr;
                c.size = 0;
                return;
            }
            fail(c.at, "a container without its header");
        }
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
        if (c.cut) {
            inflatePart(c, data, size, uncompressed);
            return;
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
        uLongf inflatedSize = uncompressed;
        const bool whole = uncompress(c.inflated.data(), &inflatedSize, data, static_cast<uLong>(size)) == Z_OK &&
                           inflatedSize == uncompressed;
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

#if defined(QORVEND_HOST_ZLIB)
    // The bytes the zlib data of a container the file ends inside inflates
    // to, up to where it ends.
    void inflatePart(Container& c, const uint8_t* data, size_t size, uint32_t uncompressed) const {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
        c.inflated.clear();
        int status = Z_OK;
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        while (status == Z_OK && c.inflated.size() < uncompressed) {
            const size_t had = c.inflated.size();
            c.inflated.resize(std::min<size_t>(uncompressed, had + kReadStep));
            z.next_out = c.inflated.data() + had;
            z.avail_out = static_cast<uInt>(c.inflated.size() - had);
            status = ::inflate(&z, Z_SYNC_FLUSH);
            c.inflated.resize(c.inflated.size() - z.avail_out);
            if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // all there is
        }
        inflateEnd(&z);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            fail(c.at, "a container whose zlib data does not inflate to the " + std::to_string(uncompressed) +
                           " bytes it declares");
        }
        c.bytes = c.inflated.data();
        c.size = c.inflated.size();
    }
#endif

    std::istream& in_;
    const std::string& file_;
    uint64_t offset_;  // of the next object in the file
    bool cutSeen_ = false;  // the file ended inside an object: nothing follows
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
    size_t inFlight_ = 0;      // bytes held for containers claimed and not yet released
    bool holding_ = false;
    bool ended_ = false;  // the file's end or a fault is read: nothing more to claim
    bool stop_ = false;
    Decompressor inlineDecompressor_ = nullptr;  // for containers read as they are asked for
    size_t inlineReads_ = 0;
    bool inlineEnded_ = false;
    Worker workers_[kMaxWorkers];
    size_t started_ = 0;
};

// What the reader stepped over, for one warning per kind: how many, and
// where the first was.
struct Stepped {
    uint64_t count = 0;
    uint64_t at = 0;  // the container (or the object) of the first
    std::string first;
    void note(uint64_t where, const std::function<std::string()>& what) {
        if (count++ == 0) {
            at = where;
            first = what();
        }
    }
};

// Reads the objects inside the containers, which may run from one
// container into the next. Of an object, at most its first kKept bytes are
// held (all a frame needs); the rest is read over as it comes.
class BlfReader {
public:
    BlfReader(std::istream& in, const std::string& file, const std::function<void(const FrameView&)>& onFrame,
              LogWarnings* warnings)
        : in_(in), file_(file), onFrame_(onFrame), warnings_(warnings) {
        part_.reserve(kLead + kKept);
    }

    void read() {
        uint8_t header[kFileHeaderFields];
        in_.read(reinterpret_cast<char*>(header), sizeof header);
        if (static_cast<size_t>(in_.gcount()) != sizeof header || std::memcmp(header, "LOGG", 4) != 0) {
            fail(0, "not a BLF log (expected the signature LOGG and a header of 144 bytes)");
        }
        const uint32_t headerSize = get32(header + 4);
        if (headerSize < kFileHeaderFields) fail(4, "header size " + std::to_string(headerSize) + " (expected at least 72)");
        const uint64_t declaredSize = get64(header + 16);
        const uint32_t declaredObjects = get32(header + 32);
        startUs_ = startTimeUs(header + 40);
        const uint64_t rest = headerSize - kFileHeaderFields;
        const uint64_t skipped = skipBytes(in_, rest);
        if (skipped != rest) {
            fail(4, "header size " + std::to_string(headerSize) + ", past the end of the file at byte " +
                        std::to_string(kFileHeaderFields + skipped));
        }

        ContainerSource source(in_, file_, headerSize);
        uint64_t lostAt = 0;  // the object the file ends inside, when it does
        uint64_t fileEnd = 0;
        bool lost = false;
        for (;;) {
            const Container& c = source.next();
            if (c.error) std::rethrow_exception(c.error);
            objects_ += c.others;
            if (c.cut && !lost) {
                lost = true;
                lostAt = c.at;
                fileEnd = c.fileEnd;
            }
            if (c.end) {
                if (!lost) fileEnd = c.at;
                if (!lost && pendingObject()) {
                    // The last container ends inside an object whose rest is in none.
                    lost = true;
                    lostAt = partAt_;
                }
                break;
            }
            feed(c.bytes, c.size, c.at);
        }

        bool warned = false;
        auto warn = [&](uint64_t at, const std::string& message) {
            warned = true;
            if (warnings_ != nullptr) warnings_->push_back(file_ + ": byte " + std::to_string(at) + ": " + message);
        };
        if (lost) {
            warn(lostAt, "the file ends at byte " + std::to_string(fileEnd) +
                             " inside the object here: the frames before it are replayed, the rest of the log is lost");
        } else if ((declaredSize != 0 && declaredSize != fileEnd) ||
                   (declaredObjects != 0 && declaredObjects != objects_)) {
            warn(16, "the header declares a file of " + std::to_string(declaredSize) + " bytes and " +
                        std::to_string(declaredObjects) + " objects; the file has " + std::to_string(fileEnd) +
                        " bytes and " + std::to_string(objects_) + " objects" +
                        (declaredSize > fileEnd ? ": the rest of the log is lost"
                                                : ": a header its writer did not finish"));
        }
        auto report = [&](const Stepped& s, const std::string& one, const std::string& many) {
            if (s.count > 0) {
                warn(s.at, std::to_string(s.count) + " " + (s.count == 1 ? one : many) + " stepped over (the first: " +
                               s.first + ")");
            }
        };
        std::string types;
        for (const auto& [type, count] : otherTypes_) {
            types += (types.empty() ? "" : ", ") + std::to_string(count) + " of type " + std::to_string(type);
        }
        if (otherTypes_.size() == kTypesNamed) types += ", ...";
        report(others_, "object that is no CAN frame", "objects that are no CAN frames (" + types + ")");
        report(versions_, "object with a header version other than 1 and 2",
               "objects with a header version other than 1 and 2");
        report(short_, "CAN frame object too short for its type", "CAN frame objects too short for their type");
        report(standard_, "CAN frame object with an identifier above 7FF not marked extended (bit 31)",
               "CAN frame objects with an identifier above 7FF not marked extended (bit 31)");
        if (frames_ == 0 && !warned) {
            warn(fileEnd, "the log ends without a CAN frame");
        }
    }

private:
    static constexpr size_t kKept = 256;  // the most a frame object needs: 16 + 24 + 40 + 64 bytes
    static constexpr size_t kLead = 8;    // padding before an object
    static constexpr size_t kTypesNamed = 8;
    // Times past the year 9999 are no time: 10000-01-01 in microseconds.
    static constexpr int64_t kLatestUs = 253'402'300'800'000'000;

    [[noreturn]] void fail(uint64_t at, const std::string& message) const {
        throw InputError(file_, 0, "byte " + std::to_string(at) + ": " + message);
    }

    uint32_t checkedSize(const uint8_t* object, uint64_t containerAt) const {
        const uint32_t size = get32(object + 8);
        if (size < kObjectBaseSize || size > kLargestObject) {
            fail(containerAt, "an object of " + std::to_string(size) +
                                  " bytes inside a container (expected 16 bytes to 64 MiB)");
        }
        return size;
    }

    bool pendingObject() const {
        if (held_) return true;
        // Bytes that are no object's start are padding (zeros, as writers pad).
        return std::any_of(part_.begin(), part_.end(), [](uint8_t b) { return b != 0; });
    }

    // Reads the objects of a container; an object that runs on into the
    // next one is taken up by take().
    void feed(const uint8_t* data, size_t size, uint64_t at) {
        size_t pos = 0;
        if (!part_.empty() || held_) {
            pos = take(data, size, at, 0);
            if (!part_.empty() || held_) return;
        }
        pos = objects(data, size, pos, at);
        if (pos < size) take(data + pos, size - pos, at, pos);
    }

    // Takes up bytes of an object that runs on past its container: its
    // first kKept bytes are kept, the rest is read over. Returns how many
    // bytes of data it used: all of them, or up to the object's end.
    size_t take(const uint8_t* data, size_t size, uint64_t at, size_t offset) {
        if (part_.empty() && !held_) {
            partAt_ = at;
            partOffset_ = offset;
            located_ = false;
            objectSize_ = 0;
        }
        size_t used = 0;
        while (!held_) {
            size_t want;  // bytes part_ must hold to go on
            if (!located_) {
                // Objects are padded: the next one starts within a few bytes.
                size_t k = 0;
                while (k < kLead && k + 4 <= part_.size() && std::memcmp(part_.data() + k, "LOBJ", 4) != 0) ++k;
                if (k == kLead) fail(partAt_, "expected an object (LOBJ) inside a container");
                if (k + 4 <= part_.size()) {
                    located_ = true;
                    lead_ = k;
                    continue;
                }
                want = k + 4;
            } else if (part_.size() < lead_ + kObjectBaseSize) {
                want = lead_ + kObjectBaseSize;
            } else {
                if (objectSize_ == 0) objectSize_ = checkedSize(part_.data() + lead_, partAt_);
                const size_t keep = std::min<size_t>(objectSize_, kKept);
                if (part_.size() >= lead_ + keep) {
                    held_ = true;
                    rest_ = objectSize_ - keep;
                    break;
                }
                want = lead_ + keep;
            }
            if (used == size) return used;  // continues in the next container
            const size_t step = std::min(want - part_.size(), size - used);
            part_.insert(part_.end(), data + used, data + used + step);
            used += step;
        }
        const size_t step = static_cast<size_t>(std::min<uint64_t>(rest_, size - used));
        rest_ -= step;
        used += step;
        if (rest_ > 0) return used;
        object(part_.data() + lead_, std::min<size_t>(objectSize_, kKept), objectSize_, partAt_, partOffset_ + lead_);
        part_.clear();
        held_ = false;
        return used;
    }

    // The whole objects in data from pos on; returns where the first that
    // is not whole starts (or the end).
    size_t objects(const uint8_t* data, size_t size, size_t pos, uint64_t containerAt) {
        for (;;) {
            // Objects are padded; the next one starts within a few bytes.
            size_t found = pos;
            while (found < size && found < pos + kLead &&
                   (size - found < 4 || std::memcmp(data + found, "LOBJ", 4) != 0)) {
                ++found;
            }
            if (found + kObjectBaseSize > size) return pos;  // continues in the next container
            if (std::memcmp(data + found, "LOBJ", 4) != 0) fail(containerAt, "expected an object (LOBJ) inside a container");
            const uint32_t objectSize = checkedSize(data + found, containerAt);
            if (objectSize > size - found) return pos;
            object(data + found, objectSize, objectSize, containerAt, found);
            pos = found + objectSize;
        }
    }

    // An object whose first `kept` bytes are at `o` (all of it, or kKept).
    void object(const uint8_t* o, size_t kept, uint32_t objectSize, uint64_t containerAt, size_t offset) {
        ++objects_;
        const uint16_t headerVersion = get16(o + 6);
        const uint32_t type = get32(o + 12);
        const size_t headerSize = headerVersion == 1 ? 16 : headerVersion == 2 ? 24 : 0;
        if (headerSize == 0) {
            versions_.note(containerAt, [&] {
                return "version " + std::to_string(headerVersion) + ", " + std::to_string(offset) +
                       " bytes into the container";
            });
            return;
        }
        if (type != kCanMessage && type != kCanMessage2 && type != kCanFdMessage && type != kCanFdMessage64 &&
            type != kCanErrorExt) {
            others_.note(containerAt, [&] {
                return "type " + std::to_string(type) + ", " + std::to_string(offset) + " bytes into the container";
            });
            if (otherTypes_.size() < kTypesNamed || otherTypes_.count(type) != 0) ++otherTypes_[type];
            return;
        }
        if (objectSize < kObjectBaseSize + headerSize) {
            tooShort(type, objectSize, containerAt, offset);
            return;
        }
        const uint8_t* h = o + kObjectBaseSize;
        const uint32_t timeFlags = get32(h);
        const uint64_t time = get64(h + 8);
        // In a range that cannot overflow: the start lies between 1900 and 9999.
        const auto room = static_cast<uint64_t>(kLatestUs - startUs_);
        uint64_t offsetUs;
        if (timeFlags == kTimeTenMicros) {
            if (time > room / 10) badTime(time, "10 us", containerAt, offset);
            offsetUs = time * 10;
        } else {
            offsetUs = time / 1000 + (time % 1000 >= 500 ? 1 : 0);
            if (offsetUs > room) badTime(time, "ns", containerAt, offset);
        }
        const size_t start = kObjectBaseSize + headerSize;
        frame(type, o + start, start, objectSize - start, kept - start, startUs_ + static_cast<int64_t>(offsetUs),
              containerAt, offset);
    }

    [[noreturn]] void badTime(uint64_t time, const char* unit, uint64_t containerAt, size_t offset) const {
        fail(containerAt, "an object " + std::to_string(offset) + " bytes into the container whose time (" +
                              std::to_string(time) + " " + unit + " after the log's start) is past the year 9999");
    }

    void tooShort(uint32_t type, size_t size, uint64_t containerAt, size_t offset) {
        short_.note(containerAt, [&] {
            return "type " + std::to_string(type) + " of " + std::to_string(size) + " bytes, " +
                   std::to_string(offset) + " bytes into the container";
        });
    }

    // A frame object's body, `bodyAt` bytes into the object: `size` bytes as
    // the object declares, the first `kept` of them at p.
    void frame(uint32_t type, const uint8_t* p, size_t bodyAt, size_t size, size_t kept, int64_t timestampUs,
               uint64_t at, size_t offset) {
        // One view for all frames: only what a frame has is set, and no
        // reader looks past its length.
        FrameView& f = view_;
        f.timestampUs = timestampUs;
        f.errorFrame = false;
        f.remote = false;
        f.fd = false;
        f.fdFlags = 0;
        f.length = 0;
        f.transmitted = false;
        const size_t fixed = type == kCanFdMessage64 ? 40 : type == kCanFdMessage ? 20 : type == kCanErrorExt ? 32 : 16;
        if (size < fixed) {
            tooShort(type, bodyAt + size, at, offset);
            return;
        }
        // Data bytes from `from` up to `end` of the body; those the object
        // lacks read as zeros.
        auto copyData = [&](size_t from, size_t end) {
            const size_t there = std::min(end, kept) > from ? std::min(end, kept) - from : 0;
            const size_t n = std::min<size_t>(there, f.length);
            std::memcpy(f.data, p + from, n);
            std::memset(f.data + n, 0, f.length - n);
        };
        uint32_t id = 0;
        switch (type) {
        case kCanMessage:
        case kCanMessage2: {
            // channel, flags, dlc, identifier, 8 data bytes
            f.channel = get16(p);
            f.remote = (p[2] & kRemoteFlag) != 0;
            f.transmitted = (p[2] & kTransmitFlag) != 0;
            f.length = std::min<uint8_t>(p[3], 8);
            id = get32(p + 4);
            copyData(8, size);
            break;
        }
        case kCanFdMessage: {
            // ..., frame length, bit count, FD flags, valid bytes, 5 spare, 64 data bytes
            f.channel = get16(p);
            f.remote = (p[2] & kRemoteFlag) != 0;
            f.transmitted = (p[2] & kTransmitFlag) != 0;
            id = get32(p + 4);
            const uint8_t fdFlags = p[13];
            f.fd = (fdFlags & 0x1) != 0;
            f.fdFlags = static_cast<uint8_t>(((fdFlags & 0x2) ? 1 : 0) | ((fdFlags & 0x4) ? 2 : 0));
            f.length = std::min<uint8_t>(p[14], f.fd ? 64 : 8);
            copyData(20, size);
            break;
        }
        case kCanFdMessage64: {
            // channel, dlc, valid bytes, tx count, identifier, frame length, flags, 2 bit rates, 2 time
            // offsets, bit count, direction, offset of the extended data (from the object's start), crc;
            // then the data bytes, up to the extended data or the object's end.
            f.channel = p[0];
            const uint8_t valid = p[2];
            id = get32(p + 4);
            const uint32_t flags = get32(p + 12);
            f.remote = (flags & 0x0010) != 0;
            f.fd = (flags & 0x1000) != 0;
            f.fdFlags = static_cast<uint8_t>(((flags & 0x2000) ? 1 : 0) | ((flags & 0x4000) ? 2 : 0));
            f.length = std::min<uint8_t>(valid, f.fd ? 64 : 8);
            f.transmitted = p[34] != 0;
            const size_t extData = p[35];
            copyData(40, extData != 0 && extData >= bodyAt ? std::min(size, extData - bodyAt) : size);
            break;
        }
        case kCanErrorExt: {
            // channel, length, flags, ecc, position, dlc, spare, frame length, identifier, extended
            // flags, spare, 8 data bytes
            f.channel = get16(p);
            f.errorFrame = true;
            f.length = std::min<uint8_t>(p[10], 8);
            id = get32(p + 16);
            // An error frame object says nothing of a direction we can rely on: received.
            f.transmitted = false;
            copyData(24, size);
            break;
        }
        default:
            return;
        }
        f.extended = (id & kExtendedBit) != 0;
        f.id = id & 0x1FFFFFFFu;
        if (!f.extended && f.id > 0x7FF && !f.errorFrame) {
            standard_.note(at, [&] {
                char text[64];
                std::snprintf(text, sizeof text, "identifier %X, %zu bytes into the container",
                              static_cast<unsigned>(f.id), offset);
                return std::string(text);
            });
            return;
        }
        if (f.remote) f.length = 0;
        if (f.channel != channel_) {
            channel_ = f.channel;
            channelText_ = std::to_string(f.channel);
        }
        f.iface = channelText_;
        f.line = 0;
        ++frames_;
        onFrame_(f);
    }

    std::istream& in_;
    const std::string& file_;
    const std::function<void(const FrameView&)>& onFrame_;
    LogWarnings* warnings_;
    int64_t startUs_ = 0;
    uint64_t objects_ = 0;  // in containers and out of them, containers aside
    uint64_t frames_ = 0;
    // An object that runs on past its container: its padding and first
    // bytes, where it starts, its size and how much of it is still to come.
    std::vector<uint8_t> part_;
    uint64_t partAt_ = 0;
    size_t partOffset_ = 0;
    bool located_ = false;
    size_t lead_ = 0;
    uint32_t objectSize_ = 0;
    bool held_ = false;
    uint64_t rest_ = 0;
    Stepped others_;
    std::map<uint32_t, uint64_t> otherTypes_;
    Stepped versions_;
    Stepped short_;
    Stepped standard_;
    int channel_ = -1;  // whose number channelText_ holds
    std::string channelText_;
    FrameView view_;
};
}  // namespace

bool looksLikeBlf(const char* head, size_t size) {
    return size >= 4 && std::memcmp(head, "LOGG", 4) == 0;
}

void readBlf(std::istream& in, const std::string& fileName, const std::function<void(const FrameView&)>& onFrame,
             LogWarnings* warnings) {
    BlfReader(in, fileName, onFrame, warnings).read();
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
    write(viewOf(frame), channel, transmitted);
}

void BlfWriter::write(const FrameView& frame, int channel, bool transmitted) {
    if (!started_) {
        // Whole milliseconds: the header keeps no more, and object times count from it.
        startUs_ = std::max<int64_t>(frame.timestampUs, 0) / 1000 * 1000;
        started_ = true;
        writeHeader(0);  // a stand-in until finish() knows the sizes
        buffer_.reserve(kContainerData + kLargestWrittenObject);
    }
    lastUs_ = std::max(lastUs_, frame.timestampUs);
    const uint32_t id = frame.id | (frame.extended ? kExtendedBit : 0u);
    uint32_t type;
    size_t bodySize;
    if (frame.errorFrame) {
        type = kCanErrorExt;
        bodySize = 32;
    } else if (frame.fd) {
        type = kCanFdMessage;
        bodySize = 84;
    } else {
        type = kCanMessage;
        bodySize = 16;
    }
    const uint32_t objectSize = static_cast<uint32_t>(kObjectBaseSize + 16 + bodySize);
    // Straight into the container's buffer, zeros first: the fields left 0, the padding.
    const size_t at = buffer_.size();
    buffer_.resize(at + objectSize + objectSize % 4);
    uint8_t* const o = buffer_.data() + at;
    std::memcpy(o, "LOBJ", 4);
    set16(o + 4, static_cast<uint16_t>(kObjectBaseSize + 16));
    set16(o + 6, 1);  // header version
    set32(o + 8, objectSize);
    set32(o + 12, type);
    set32(o + 16, kTimeOneNanos);  // then client index and object version, 0
    set64(o + 24, static_cast<uint64_t>(std::max<int64_t>(frame.timestampUs - startUs_, 0)) * 1000);
    uint8_t* const body = o + 32;
    set16(body, static_cast<uint16_t>(channel));
    if (frame.errorFrame) {
        // As python-can writes one (length, flags, ecc, position, frame length and
        // extended flags 0): the object has no direction field that peers read.
        const size_t length = std::min<size_t>(frame.length, 8);
        body[10] = static_cast<uint8_t>(length);
        set32(body + 16, id);
        if (length > 0) std::memcpy(body + 24, frame.data, length);
    } else {
        body[2] = static_cast<uint8_t>((frame.remote ? kRemoteFlag : 0) | (transmitted ? kTransmitFlag : 0));
        set32(body + 4, id);
        const size_t length = std::min<size_t>(frame.length, frame.fd ? 64 : 8);
        if (frame.fd) {
            uint8_t dlc = 15;
            for (uint8_t code = 0; code < 16; ++code) {
                if (kDlcLengths[code] >= length) {
                    dlc = code;
                    break;
                }
            }
            // dlc, identifier, frame length, bit count, FD flags, valid bytes, 5 spare, 64 data bytes
            body[3] = dlc;
            body[13] = static_cast<uint8_t>(0x1 | ((frame.fdFlags & 1) ? 0x2 : 0) | ((frame.fdFlags & 2) ? 0x4 : 0));
            body[14] = static_cast<uint8_t>(length);
            if (length > 0) std::memcpy(body + 20, frame.data, length);
        } else {
            // dlc (the length), identifier, 8 data bytes
            body[3] = static_cast<uint8_t>(length);
            if (length > 0) std::memcpy(body + 8, frame.data, length);
        }
    }
    ++objects_;
    while (buffer_.size() >= kContainerData) flushContainer();
}

BlfWriter::~BlfWriter() {
#if defined(QORVEND_HOST_LIBDEFLATE)
    libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor_));
#endif
}

void BlfWriter::flushContainer() {
    const size_t chunk = std::min(buffer_.size(), kContainerData);
    if (chunk == 0) return;
    // The compressed bytes' buffer is kept from one container to the next.
    std::vector<uint8_t>& stored = compressed_;
    uint16_t method = 0;
    // The fastest level: a log is written while the bus runs, and level 1
    // makes containers about a tenth larger than the default level does.
#if defined(QORVEND_HOST_LIBDEFLATE)
    if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(1);
    auto* compressor = static_cast<libdeflate_compressor*>(compressor_);
    size_t compressedSize = 0;
    if (compressor != nullptr) {
        stored.resize(libdeflate_zlib_compress_bound(compressor, chunk));
        compressedSize = libdeflate_zlib_compress(compressor, buffer_.data(), chunk, stored.data(), stored.size());
    }
    if (compressedSize > 0) {
        stored.resize(compressedSize);
        method = 2;
    } else {
        stored.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
#elif defined(QORVEND_HOST_ZLIB)
    uLongf compressedSize = compressBound(static_cast<uLong>(chunk));
    stored.resize(compressedSize);
    if (compress2(stored.data(), &compressedSize, buffer_.data(), static_cast<uLong>(chunk), Z_BEST_SPEED) == Z_OK) {
        stored.resize(compressedSize);
        method = 2;
    } else {
        stored.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
#else
    stored.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
#endif
    uint8_t head[kObjectBaseSize + kContainerHeaderSize] = {};
    const uint32_t objectSize = static_cast<uint32_t>(sizeof head + stored.size());
    std::memcpy(head, "LOBJ", 4);
    set16(head + 4, kObjectBaseSize);
    set16(head + 6, 1);
    set32(head + 8, objectSize);
    set32(head + 12, kLogContainer);
    set16(head + 16, method);
    set32(head + 24, static_cast<uint32_t>(chunk));
    stored.resize(stored.size() + objectSize % 4, 0);
    if (std::fwrite(head, 1, sizeof head, file_) != sizeof head ||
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
