// The report's data model: time columns that keep what a plot must show,
// and the signal reader against the codec.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "database/database.h"
#include "report/decimate.h"
#include "report/signal_reader.h"

namespace qvhost::report {
namespace {

TEST(ReportColumns, FewPointsAreKeptAsTheyAre) {
    ColumnSeries c(1, 2048);
    const std::vector<uint8_t> present{1};
    const std::vector<Point> in{{0, 1.5}, {100'000, -2}, {250'000, 7}, {2'900'000, 3}};
    for (const Point& p : in) c.add(p.us, &p.value, present);
    const std::vector<Point> out = c.points(0);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].us, in[i].us);
        EXPECT_EQ(out[i].value, in[i].value);
    }
}

TEST(ReportColumns, ManyPointsAreBoundedAndSpikesSurvive) {
    // A million points of a slow ramp, 100 us apart, with one spike up and
    // one down: at most 4 points per column, both spikes and both ends kept.
    ColumnSeries c(2, 256);
    const std::vector<uint8_t> present{1, 1};
    for (int64_t i = 0; i < 1'000'000; ++i) {
        double v[2] = {static_cast<double>(i % 1000), 5.0};
        if (i == 123'457) v[1] = 1e6;
        if (i == 876'543) v[1] = -1e6;
        c.add(i * 100, v, present);
    }
    EXPECT_LE(c.columns() * static_cast<size_t>(c.columnUs()), size_t{2} * 100'000'000);
    for (size_t s = 0; s < 2; ++s) {
        const std::vector<Point> out = c.points(s);
        EXPECT_LE(out.size(), 4 * c.columns());
        EXPECT_EQ(out.front().us, 0);
        EXPECT_EQ(out.back().us, 999'999 * 100);
        for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].us, out[i].us);
    }
    const std::vector<Point> flat = c.points(1);
    bool up = false;
    bool down = false;
    for (const Point& p : flat) {
        up |= p.us == 12'345'700 && p.value == 1e6;
        down |= p.us == 87'654'300 && p.value == -1e6;
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
    // Halving (the page's point budget) keeps them too.
    c.halve();
    c.halve();
    bool still = false;
    for (const Point& p : c.points(1)) still |= p.value == 1e6;
    EXPECT_TRUE(still);
    EXPECT_EQ(c.columns(), 64u);
}

TEST(ReportColumns, AbsentValuesAndEarlyFramesOfAnotherThread) {
    ColumnSeries c(2, 16);
    const double v1[2] = {1, 10};
    const double v2[2] = {2, 20};
    const double v0[2] = {0, 0};
    c.add(5000, v1, {1, 0});  // series 1 not carried
    c.add(5200, v2, {1, 1});
    c.add(4900, v0, {1, 1});  // a little earlier, later in arrival: still in order
    const std::vector<Point> a = c.points(0);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].us, 4900);
    EXPECT_EQ(a[1].us, 5000);
    EXPECT_EQ(a[2].us, 5200);
    const std::vector<Point> b = c.points(1);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].value, 0);
    EXPECT_EQ(b[1].value, 20);
    // A point before the start counts at 0.
    c.add(-7, v2, {1, 1});
    EXPECT_EQ(c.points(0).front().us, 0);
}

TEST(ReportSignalReader, ReadsAsTheCodecDoes) {
    // Every layout class: Intel and Motorola, byte-aligned or not, 1 to 64
    // bits, near the end of a 64-byte frame (the slow path there), signed.
    std::mt19937_64 rng(17);
    std::vector<Signal> signals;
    for (unsigned length : {1u, 3u, 8u, 12u, 16u, 31u, 32u, 50u, 57u, 58u, 63u, 64u}) {
        for (unsigned start : {0u, 1u, 7u, 8u, 13u, 39u, 63u, 440u, 500u, 504u, 511u}) {
            for (ByteOrder order : {ByteOrder::Intel, ByteOrder::Motorola}) {
                Signal s;
                s.startBit = start;
                s.length = length;
                s.order = order;
                s.isSigned = (start + length) % 2 == 0;
                s.factor = 0.5;
                s.offset = -3;
                if (bytesNeeded(s) == 0 || bytesNeeded(s) > 64) continue;
                signals.push_back(s);
            }
        }
    }
    ASSERT_GT(signals.size(), 150u);
    for (int round = 0; round < 20; ++round) {
        uint8_t frame[kPaddedBytes] = {};
        for (size_t i = 0; i < 64; ++i) frame[i] = static_cast<uint8_t>(rng());
        for (const Signal& s : signals) {
            const SignalReader reader(s);
            const uint64_t expected = extractRaw(s, frame);
            ASSERT_EQ(reader.raw(frame), expected) << "start " << s.startBit << " length " << s.length
                                                   << (s.order == ByteOrder::Intel ? " Intel" : " Motorola");
#if FLT_EVAL_METHOD == 0
            ASSERT_EQ(reader.physical(expected), rawToPhysical(s, expected));
#else
            // x87 (32-bit x86) keeps intermediates in 80 bits wherever the
            // compiler leaves them in a register: the two may round apart in
            // the last place.
            const double codec = rawToPhysical(s, expected);
            ASSERT_NEAR(reader.physical(expected), codec, std::abs(codec) * 2 * DBL_EPSILON);
#endif
        }
    }
}

}  // namespace
}  // namespace qvhost::report
