// How the DBC reader's time grows with the file: generated files of 20,000
// and 80,000 messages (eight signals each, with comments, value types and
// multiplexing statements naming them) and one message of 160,000 signals.
// Name checks must keep the growth linear: four times the file, about four
// times the time.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "database/database.h"

namespace {

std::string manyMessages(int count) {
    std::ostringstream out;
    out << "VERSION \"\"\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: ECU\n\n";
    for (int i = 0; i < count; ++i) {
        // Extended identifiers from 0x800 on, all distinct.
        out << "BO_ " << (0x80000800u + static_cast<unsigned>(i)) << " Message_" << i << ": 8 ECU\n";
        out << " SG_ Mux M : 0|4@1+ (1,0) [0|15] \"\" ECU\n";
        for (int k = 0; k < 6; ++k) {
            out << " SG_ Signal_" << i << "_" << k << " m" << (k % 3) << " : " << (8 + 8 * k) << "|8@1+ (0.5,-10) [0|100] \"unit\" ECU\n";
        }
        out << " SG_ Value_" << i << " : 4|4@1+ (1,0) [0|15] \"\" ECU\n\n";
    }
    for (int i = 0; i < count; ++i) {
        const unsigned id = 0x80000800u + static_cast<unsigned>(i);
        out << "CM_ BO_ " << id << " \"Message " << i << ",\nover two lines.\";\n";
        out << "SIG_VALTYPE_ " << id << " Value_" << i << " : 0;\n";
        out << "SG_MUL_VAL_ " << id << " Signal_" << i << "_0 Mux 0-0;\n";
    }
    return out.str();
}

std::string manySignals(int count) {
    std::ostringstream out;
    out << "BO_ 100 Wide: 64 ECU\n";
    for (int k = 0; k < count; ++k) out << " SG_ S" << k << " m" << k << " : 8|8@1+ (1,0) [0|255] \"\" ECU\n";
    out << " SG_ Mux M : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    for (int k = 0; k < count; ++k) out << "SIG_VALTYPE_ 100 S" << k << " : 0;\n";
    return out.str();
}

void read(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::istringstream in(text);
        const auto messages = qvhost::parseDbc(in, "generated.dbc");
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_DbcMessages(benchmark::State& state) {
    const std::string text = manyMessages(static_cast<int>(state.range(0)));
    read(state, text);
}
BENCHMARK(BM_DbcMessages)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_DbcSignals(benchmark::State& state) {
    const std::string text = manySignals(static_cast<int>(state.range(0)));
    read(state, text);
}
BENCHMARK(BM_DbcSignals)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
