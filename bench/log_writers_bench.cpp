// The frame log writers (candump, ASC, TRC, BLF), a frame at a time, each
// beside the snprintf writers they replace (kept here as the peer) and a
// floor that only copies the finished line into the output buffer: ns per
// frame, and heap allocations per frame (allocs/frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "logs/asc.h"
#include "logs/blf.h"
#include "logs/candump.h"
#include "logs/trc.h"
#include "snprintf_writers.h"

#if defined(QORVEND_BENCH_ZLIB)
#include <zlib.h>
#if defined(QORVEND_BENCH_LIBDEFLATE)
#include <libdeflate.h>
#endif
#endif

// Every allocation of the program counted, for allocs/frame. (Not inlined:
// GCC would see malloc's memory given to free through operator delete and warn.)
std::atomic<uint64_t> allocations{0};

[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using qvhost::Frame;
using qvhost::FrameView;

constexpr size_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// A measurement's mix, 1024 frames cycled: mostly classic frames of 8 bytes,
// some extended, shorter, FD (12 and 64 bytes), remote and error frames.
struct Frames {
    std::vector<Frame> frames;
    std::vector<FrameView> views;
    Frames() {
        for (unsigned i = 0; i < 1024; ++i) {
            Frame f;
            f.timestampUs = 1'797'400'000'000'000 + i * 173;
            f.iface = i % 3 == 0 ? "HS_CAN" : "can0";
            f.id = 0x100 + i % 0x600;
            const unsigned kind = i % 20;
            size_t length = 8;
            if (kind < 3) {
                f.extended = true;
                f.id = 0x18FEF100 + i;
            } else if (kind < 5) {
                length = i % 8;
            } else if (kind == 5) {
                f.fd = true;
                f.fdFlags = 1;
                length = 64;
            } else if (kind == 6) {
                f.fd = true;
                length = 12;
            } else if (kind == 7) {
                f.remote = true;
                length = 4;
            } else if (kind == 8 && i % 40 == 8) {
                f.errorFrame = true;
                f.extended = true;
                f.id = 0x4;
            }
            for (size_t b = 0; b < length; ++b) f.data.push_back(f.remote ? 0 : static_cast<uint8_t>(i * 7 + b * 13));
            frames.push_back(f);
        }
        for (const Frame& f : frames) views.push_back(qvhost::viewOf(f));
    }
};
const Frames kFrames;

// The output buffer a writer fills and hands to fwrite: emptied, not freed, at 64 KiB.
struct Sink {
    std::string buffer;
    Sink() { buffer.reserve(80 << 10); }
    void drain() {
        if (buffer.size() >= (64 << 10)) {
            benchmark::DoNotOptimize(buffer.data());
            buffer.clear();
        }
    }
};


int64_t offsetOf(size_t i) {
    return kFrames.frames[i].timestampUs - kFrames.frames[0].timestampUs + 3'600'000'000;
}

// The finished lines, for the floors.
std::vector<std::string> linesOf(std::string (*line)(size_t)) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < kFrames.frames.size(); ++i) lines.push_back(line(i));
    return lines;
}

// Allocations from construction to the end of the timed loop, per frame.
class CountAllocations {
public:
    explicit CountAllocations(benchmark::State& state) : state_(state), before_(allocations.load()) {}
    ~CountAllocations() {
        state_.SetItemsProcessed(state_.iterations());
        state_.counters["allocs/frame"] =
            static_cast<double>(allocations.load() - before_) / static_cast<double>(std::max<int64_t>(state_.iterations(), 1));
    }

private:
    benchmark::State& state_;
    uint64_t before_;
};

template <class Write>
void run(benchmark::State& state, Write write) {
    Sink sink;
    size_t i = 0;
    CountAllocations count(state);
    for (auto _ : state) {
        write(sink.buffer, i);
        sink.drain();
        i = (i + 1) & 1023;
    }
}

void floorOf(benchmark::State& state, const std::vector<std::string>& lines) {
    run(state, [&](std::string& out, size_t i) { out.append(lines[i]); });
}

void CandumpOld(benchmark::State& state) {
    run(state, [](std::string& out, size_t i) { out += snprintfCandump(kFrames.frames[i]) + '\n'; });
}
void CandumpNew(benchmark::State& state) {
    run(state, [](std::string& out, size_t i) { qvhost::appendCandump(out, kFrames.views[i]); });
}
void CandumpFloor(benchmark::State& state) {
    static const auto lines = linesOf([](size_t i) { return snprintfCandump(kFrames.frames[i]) + '\n'; });
    floorOf(state, lines);
}

void AscOld(benchmark::State& state) {
    run(state, [](std::string& out, size_t i) {
        out += snprintfAscFrame(kFrames.frames[i], static_cast<double>(offsetOf(i)) / 1e6, 1 + static_cast<int>(i % 3), i % 2);
    });
}
void AscNew(benchmark::State& state) {
    run(state, [](std::string& out, size_t i) {
        qvhost::appendAscFrame(out, kFrames.views[i], offsetOf(i), 1 + static_cast<int>(i % 3), i % 2);
    });
}
void AscFloor(benchmark::State& state) {
    static const auto lines = linesOf([](size_t i) {
        return snprintfAscFrame(kFrames.frames[i], static_cast<double>(offsetOf(i)) / 1e6, 1 + static_cast<int>(i % 3), i % 2);
    });
    floorOf(state, lines);
}

void TrcOld(benchmark::State& state) {
    run(state, [](std::string& out, size_t i) {
        out += snprintfTrcFrame(i + 1, offsetOf(i), 1 + static_cast<int>(i % 3), kFrames.frames[i], i % 2);
    });
}
void TrcNew(benchmark::State& state) {
    run(state, [](std::string& out, size_t i) {
        qvhost::appendTrcFrame(out, i + 1, offsetOf(i), 1 + static_cast<int>(i % 3), kFrames.views[i], i % 2);
    });
}
void TrcFloor(benchmark::State& state) {
    static const auto lines =
        linesOf([](size_t i) { return snprintfTrcFrame(i + 1, offsetOf(i), 1 + static_cast<int>(i % 3), kFrames.frames[i], i % 2); });
    floorOf(state, lines);
}

BENCHMARK(CandumpOld);
BENCHMARK(CandumpNew);
BENCHMARK(CandumpFloor);
BENCHMARK(AscOld);
BENCHMARK(AscNew);
BENCHMARK(AscFloor);
BENCHMARK(TrcOld);
BENCHMARK(TrcNew);
BENCHMARK(TrcFloor);

// BLF: the writer with its containers compressed and written (to a
// temporary file), beside the old per-frame encoding (a std::vector body per
// frame, pushed byte by byte) through the same containers, and a floor that
// compresses already encoded objects alone: the zlib work every BLF writer does.
#if defined(QORVEND_BENCH_ZLIB)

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

constexpr size_t kContainerData = 128 * 1024;

// A container as the old writer flushed it: compressed into a new vector, written, erased from the front.
void oldFlush(std::vector<uint8_t>& buffer, std::FILE* file) {
    const size_t chunk = std::min(buffer.size(), kContainerData);
    std::vector<uint8_t> stored;
    uLongf compressedSize = compressBound(static_cast<uLong>(chunk));
    stored.resize(compressedSize);
    compress(stored.data(), &compressedSize, buffer.data(), static_cast<uLong>(chunk));
    stored.resize(compressedSize);
    std::vector<uint8_t> head(32, 0);
    std::fwrite(head.data(), 1, head.size(), file);
    std::fwrite(stored.data(), 1, stored.size(), file);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk));
}

void oldBlfWrite(std::vector<uint8_t>& buffer, const Frame& frame, int channel, bool transmitted, int64_t startUs) {
    const uint32_t id = frame.id | (frame.extended ? 0x80000000u : 0u);
    const uint8_t flags = static_cast<uint8_t>((frame.remote ? 0x80 : 0) | (transmitted ? 0x01 : 0));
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
        type = 100;
        body.push_back(dlc);
        put32(body, id);
        put32(body, 0);
        body.push_back(0);
        body.push_back(static_cast<uint8_t>(0x1 | ((frame.fdFlags & 1) ? 0x2 : 0) | ((frame.fdFlags & 2) ? 0x4 : 0)));
        body.push_back(static_cast<uint8_t>(length));
        body.resize(body.size() + 5, 0);
        body.insert(body.end(), frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(length));
        body.resize(body.size() + 64 - length, 0);
    } else {
        type = 1;
        body.push_back(static_cast<uint8_t>(length));
        put32(body, id);
        body.insert(body.end(), frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(length));
        body.resize(body.size() + 8 - length, 0);
    }
    const uint32_t objectSize = static_cast<uint32_t>(32 + body.size());
    buffer.insert(buffer.end(), {'L', 'O', 'B', 'J'});
    put16(buffer, 32);
    put16(buffer, 1);
    put32(buffer, objectSize);
    put32(buffer, type);
    put32(buffer, 2);
    put16(buffer, 0);
    put16(buffer, 0);
    put64(buffer, static_cast<uint64_t>(std::max<int64_t>(frame.timestampUs - startUs, 0)) * 1000);
    buffer.insert(buffer.end(), body.begin(), body.end());
    buffer.resize(buffer.size() + objectSize % 4, 0);
}

void BlfOld(benchmark::State& state) {
    std::FILE* file = std::tmpfile();
    std::vector<uint8_t> buffer;
    size_t i = 0;
    const int64_t startUs = kFrames.frames[0].timestampUs;
    {
        CountAllocations count(state);
        for (auto _ : state) {
            oldBlfWrite(buffer, kFrames.frames[i], 1 + static_cast<int>(i % 3), i % 2, startUs);
            while (buffer.size() >= kContainerData) oldFlush(buffer, file);
            i = (i + 1) & 1023;
        }
    }
    std::fclose(file);
}

void BlfNew(benchmark::State& state) {
    std::FILE* file = std::tmpfile();
    qvhost::BlfWriter writer(file);
    size_t i = 0;
    {
        CountAllocations count(state);
        for (auto _ : state) {
            writer.write(kFrames.views[i], 1 + static_cast<int>(i % 3), i % 2);
            i = (i + 1) & 1023;
        }
    }
    writer.finish();
    std::fclose(file);
}

// Encoded objects, compressed a container at a time as the writer compresses
// them (libdeflate where the build has it, else zlib; the fastest level).
void BlfFloor(benchmark::State& state) {
    static const std::vector<uint8_t> objects = [] {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; bytes.size() < 4 * kContainerData; i = (i + 1) & 1023) {
            oldBlfWrite(bytes, kFrames.frames[i], 1 + static_cast<int>(i % 3), i % 2, kFrames.frames[0].timestampUs);
        }
        return bytes;
    }();
    std::FILE* file = std::tmpfile();
    std::vector<uint8_t> stored(compressBound(kContainerData));
#if defined(QORVEND_BENCH_LIBDEFLATE)
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
#endif
    size_t at = 0;
    size_t frames = 0;
    CountAllocations count(state);
    for (auto _ : state) {
        // One container per kContainerData bytes of objects: its share per frame, as the writers pay it.
        frames += 1;
        const size_t objectSize = kFrames.frames[frames & 1023].fd ? 116 : 48;
        at += objectSize;
        if (at >= kContainerData) {
#if defined(QORVEND_BENCH_LIBDEFLATE)
            const size_t size = libdeflate_zlib_compress(compressor, objects.data() + (frames % 3) * kContainerData,
                                                         kContainerData, stored.data(), stored.size());
#else
            uLongf size = static_cast<uLongf>(stored.size());
            compress2(stored.data(), &size, objects.data() + (frames % 3) * kContainerData, kContainerData,
                      Z_BEST_SPEED);
#endif
            std::fwrite(stored.data(), 1, size, file);
            at -= kContainerData;
        }
    }
#if defined(QORVEND_BENCH_LIBDEFLATE)
    libdeflate_free_compressor(compressor);
#endif
    std::fclose(file);
}

BENCHMARK(BlfOld);
BENCHMARK(BlfNew);
BENCHMARK(BlfFloor);

#endif

}  // namespace

BENCHMARK_MAIN();
