// The receive path and printing, each beside a floor that does only the
// irreducible work, so scripts/bench.sh can report ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qorvend/qorvend.h"

namespace {

HostHandle const kHandle = reinterpret_cast<HostHandle>(static_cast<uintptr_t>(0xB0));

int32_t QORVEND_CALL ignoreText(HostHandle, const qvchar*, int32_t, int32_t) { return 0; }
int32_t QORVEND_CALL ignoreLookup(HostHandle, int32_t, const qvchar*, int32_t*) { return 0; }

// A host that answers nothing, bound once.
struct BoundHost {
    BoundHost() {
        HostFunctionTable table{};
        table.outputText = ignoreText;
        table.findObjectIndex = ignoreLookup;
        KVTLumoExtensionInit(kHandle, &table);
    }
};
const BoundHost boundHost;

void emptyShort(GenericMessage* m) { benchmark::DoNotOptimize(m); }
void emptyLong(GenericLongMessage* m) { benchmark::DoNotOptimize(m); }
void (*volatile shortHook)(GenericMessage*) = emptyShort;
void (*volatile longHook)(GenericLongMessage*) = emptyLong;

using EveryMessage = void(QORVEND_CALL*)(int32_t, uint32_t, int64_t, int32_t, int32_t, int32_t, unsigned char*);

// The host calls the entry point through the address it looked up.
const volatile EveryMessage everyMessage = KVTLumoExtensionEveryMessage;

// One message of the benchmark's length after another, through `entry`.
void deliverThrough(benchmark::State& state, const EveryMessage entry) {
    const auto length = static_cast<int32_t>(state.range(0));
    std::vector<unsigned char> data(static_cast<size_t>(length), 0x5A);
    for (auto _ : state) {
        entry(1, 0x123, 7, 8, length, 0, data.data());
        benchmark::ClobberMemory();
    }
}

void ReceivePath(benchmark::State& state) {
    deliverThrough(state, everyMessage);
}

// The irreducible work: zero the record or records, copy the bytes, call the
// hooks through pointers.
inline void floorWork(size_t length, const unsigned char* data) {
    GenericMessage m;
    std::memset(&m, 0, sizeof m);
    const size_t shortBytes = length < 16 ? length : 16;
    std::memcpy(m.btData, data, shortBytes);
    shortHook(&m);
    if (length > 16) {
        GenericLongMessage l;
        std::memset(&l, 0, sizeof l);
        std::memcpy(l.btData, data, length < 4096 ? length : 4096);
        longHook(&l);
    }
}

void ReceiveFloor(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(length, 0x5A);
    for (auto _ : state) {
        floorWork(length, data.data());
        benchmark::ClobberMemory();
    }
}

// The same work behind a call with the entry point's signature, made through a
// pointer as the host makes it: what the floor costs once the host's call is
// counted too.
[[gnu::noinline]] void QORVEND_CALL floorEntry(int32_t, uint32_t, int64_t, int32_t, int32_t length, int32_t,
                                               unsigned char* data) {
    floorWork(static_cast<size_t>(length), data);
}
const volatile EveryMessage floorEntryPointer = floorEntry;

void ReceiveCalledFloor(benchmark::State& state) {
    deliverThrough(state, floorEntryPointer);
}

BENCHMARK(ReceivePath)->Arg(8)->Arg(16)->Arg(64)->Arg(4096);
BENCHMARK(ReceiveFloor)->Arg(8)->Arg(16)->Arg(64)->Arg(4096);
BENCHMARK(ReceiveCalledFloor)->Arg(8)->Arg(16)->Arg(64)->Arg(4096);

// The path and its called floor timed in turns, a batch of calls each, the
// order swapped from one pair to the next: a slow spell of a shared machine
// falls on both halves of a pair, so the median of the per-pair ratios holds
// where separately timed runs scatter. Counters: that median ("ratio"), its
// quartiles ("q1", "q3": their distance says how noisy the run was) and the
// share of the wall time the process was on a CPU ("on_cpu").
void ReceivePairs(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    std::vector<unsigned char> data(static_cast<size_t>(length), 0x5A);
    constexpr int kBatch = 1000;
    auto timeBatch = [&](const EveryMessage entry) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            entry(1, 0x123, 7, 8, length, 0, data.data());
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    std::vector<double> ratios;
    bool pathFirst = true;
    for (auto _ : state) {
        double path = 0;
        double floor = 0;
        if (pathFirst) {
            path = timeBatch(everyMessage);
            floor = timeBatch(floorEntryPointer);
        } else {
            floor = timeBatch(floorEntryPointer);
            path = timeBatch(everyMessage);
        }
        pathFirst = !pathFirst;
        if (floor > 0) ratios.push_back(path / floor);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    auto at = [&](double q) { return ratios[static_cast<size_t>(q * static_cast<double>(ratios.size() - 1))]; };
    state.counters["ratio"] = at(0.5);
    state.counters["q1"] = at(0.25);
    state.counters["q3"] = at(0.75);
    state.counters["pairs"] = static_cast<double>(ratios.size());
}
BENCHMARK(ReceivePairs)->Arg(8)->Arg(16)->Arg(64)->Arg(4096)->MinTime(0.5);

void PrintFormat(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(printFormat("b1=%s, %d", "field", 42));
    }
}

// vsnprintf into a stack buffer plus the conversion into another.
int floorFormat(const char* format, ...) {
    char narrow[1024];
    qvchar wide[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(narrow, sizeof narrow, format, args);
    va_end(args);
    const int units = qorvend::platform::ansiToWide(narrow, n, wide, 1024);
    benchmark::DoNotOptimize(wide);
    return units;
}

void PrintFormatFloor(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(floorFormat("b1=%s, %d", "field", 42));
    }
}

BENCHMARK(PrintFormat);
BENCHMARK(PrintFormatFloor);

void AnsiToWide1K(benchmark::State& state) {
    const std::string text(1024, 'x');
    std::vector<qvchar> wide(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qorvend::platform::ansiToWide(text.data(), 1024, wide.data(), 1024));
    }
}

void AnsiToWide1KFloor(benchmark::State& state) {
    const std::string text(1024, 'x');
    std::vector<qvchar> wide(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < 1024; ++i) wide[i] = static_cast<unsigned char>(text[i]);
        benchmark::DoNotOptimize(wide.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(AnsiToWide1K);
BENCHMARK(AnsiToWide1KFloor);

}  // namespace

BENCHMARK_MAIN();
