// database/tests: the database library's tests.

#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <vector>

#include "database/database.h"

namespace qvhost {
namespace {

// The default factor 1 and offset 0 make raw and physical values equal, so the layout tests deal
// with bits alone. The start bit is the signal's least significant bit for Intel and its most
// significant bit for Motorola. Nothing is checked here, so a test can also build lengths such as
// 0 or 65.
Signal makeSignal(unsigned start, unsigned length, ByteOrder order, bool isSigned = false, double factor = 1,
                  double offset = 0) {
    Signal s;
    s.name = "S";
    s.startBit = start;
    s.length = length;
    s.order = order;
    s.isSigned = isSigned;
    s.factor = factor;
    s.offset = offset;
    return s;
}

struct LayoutCase {
    const char* name;
    Signal signal;
    uint64_t raw;
    std::vector<uint8_t> bytes;  // the frame with only this signal set
    // What bytesNeeded must return: the bytes up to and including the last one the signal touches.
    // It can be smaller than bytes.size(): bits 8 to 23 need 3 bytes of a 4-byte frame.
    size_t needed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Failure messages then show the case name in place of a dump of the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Extraction reads the expected bytes, not the ones just inserted, so matching mistakes in both
// directions cannot cancel out. For example, 0xF09 at Motorola start bit 45 splits into 111100 for
// bits 5 to 0 of byte 5 (0x3C) and 001001 for bits 7 to 2 of byte 6 (0x24).
TEST_P(Layout, PlacesTheBitsAndReadsThemBack) {
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> data(c.bytes.size(), 0);
    insertRaw(c.signal, c.raw, data.data());
    EXPECT_EQ(data, c.bytes);
    EXPECT_EQ(extractRaw(c.signal, c.bytes.data()), c.raw);
    EXPECT_EQ(bytesNeeded(c.signal), c.needed);
}

// Byte patterns worked out by hand from the bit numbering: bit k of byte b
// is position 8b + k; Intel counts from the least significant bit upwards,
// Motorola from the most significant bit downwards, wrapping to bit 7 of the
// next byte.
INSTANTIATE_TEST_SUITE_P(
    Signals, Layout,
    ::testing::Values(
        LayoutCase{"IntelByteAligned", makeSignal(8, 16, ByteOrder::Intel), 0x1234, {0x00, 0x34, 0x12, 0x00}, 3},
        LayoutCase{"IntelUnaligned", makeSignal(4, 8, ByteOrder::Intel), 0xAB, {0xB0, 0x0A}, 2},
        LayoutCase{"IntelTenBits", makeSignal(24, 10, ByteOrder::Intel), 423, {0, 0, 0, 0xA7, 0x01}, 5},
        LayoutCase{"MotorolaByteAligned", makeSignal(7, 16, ByteOrder::Motorola), 0x1234, {0x12, 0x34, 0x00}, 2},
        LayoutCase{"MotorolaUnaligned", makeSignal(45, 12, ByteOrder::Motorola), 0xF09,
                   {0, 0, 0, 0, 0, 0x3C, 0x24, 0}, 7},
        LayoutCase{"MotorolaInsideOneByte", makeSignal(39, 7, ByteOrder::Motorola), 77, {0, 0, 0, 0, 0x9A}, 5},
        LayoutCase{"Intel64", makeSignal(0, 64, ByteOrder::Intel), 0x0123456789ABCDEFull,
                   {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 8},
        LayoutCase{"Motorola64", makeSignal(7, 64, ByteOrder::Motorola), 0x0123456789ABCDEFull,
                   {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 8},
        LayoutCase{"OneBit", makeSignal(13, 1, ByteOrder::Motorola), 1, {0x00, 0x20}, 2}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Writing 0 over all ones shows exactly which bits belong to the signal: the low six of byte 5 are
// cleared, leaving 0xC0, and the high six of byte 6, leaving 0x03.
TEST(SignalCodec, InsertLeavesTheOtherBitsAlone) {
    const Signal s = makeSignal(45, 12, ByteOrder::Motorola);
    std::vector<uint8_t> data(8, 0xFF);
    insertRaw(s, 0, data.data());
    EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0x03, 0xFF}));
}

TEST(SignalCodec, MotorolaRunningOffTheFirstByteHasNoLayout) {
    // MSB at bit 1 of byte 0, downwards 3 bits: bit 1, bit 0, then bit 15.
    EXPECT_EQ(bytesNeeded(makeSignal(1, 3, ByteOrder::Motorola)), 2u);
    // Lengths outside 1 to 64 are answered with 0 bytes.
    EXPECT_EQ(bytesNeeded(makeSignal(0, 0, ByteOrder::Intel)), 0u);
    EXPECT_EQ(bytesNeeded(makeSignal(0, 65, ByteOrder::Intel)), 0u);
}

TEST(SignalCodec, SignedValuesAreSignExtended) {
    // 0xF09 is 3849 with bit 11 set, so it reads as 3849 - 4096 = -247, and the factor 0.5 makes
    // that -123.5. On the way back only the low 12 bits of -247 are kept.
    const Signal s = makeSignal(0, 12, ByteOrder::Intel, true, 0.5, 0);
    EXPECT_EQ(rawToInteger(s, 0xF09), -247);
    EXPECT_DOUBLE_EQ(rawToPhysical(s, 0xF09), -123.5);
    EXPECT_EQ(physicalToRaw(s, -123.5), 0xF09u);
    EXPECT_EQ(rawToInteger(makeSignal(0, 64, ByteOrder::Intel, true), ~uint64_t{0}), -1);
}

TEST(SignalCodec, A64BitSignedSignalTakesTheLargestDoublesBelowItsLimits) {
    const Signal s = makeSignal(0, 64, ByteOrder::Intel, true);
    // Doubles just below 2^63 lie 1024 apart. The limit 2^63 - 1 is therefore no double itself,
    // and 2^63 has to be clamped before any conversion to int64_t, which would be undefined for
    // it.
    const double largest = std::ldexp(1.0, 63) - 1024;  // the largest double below 2^63
    EXPECT_EQ(physicalToRaw(s, largest), 0x7FFFFFFFFFFFFC00u);
    EXPECT_EQ(physicalToRaw(s, std::ldexp(1.0, 63)), 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(physicalToRaw(s, -std::ldexp(1.0, 63)), 0x8000000000000000u);
    EXPECT_EQ(physicalToRaw(s, -std::ldexp(1.0, 64)), 0x8000000000000000u);
}

TEST(SignalCodec, PhysicalValuesUseFactorAndOffsetAndRound) {
    // Raw is (physical - offset) / factor: (85 + 40) / 1 = 125.
    const Signal temp = makeSignal(0, 8, ByteOrder::Intel, false, 1, -40);
    EXPECT_EQ(physicalToRaw(temp, 85), 125u);
    EXPECT_DOUBLE_EQ(rawToPhysical(temp, 125), 85);
    const Signal speed = makeSignal(0, 16, ByteOrder::Intel, false, 0.25, 0);
    EXPECT_EQ(physicalToRaw(speed, 3000.25), 12001u);
    // 3000.37 / 0.25 is 12001.48 and rounds down, while 3000.38 / 0.25 is 12001.52 and rounds up.
    EXPECT_EQ(physicalToRaw(speed, 3000.37), 12001u);  // nearest step
    EXPECT_EQ(physicalToRaw(speed, 3000.38), 12002u);
}

TEST(SignalCodec, ValuesOutsideTheBitsAreClamped) {
    const Signal u8 = makeSignal(0, 8, ByteOrder::Intel);
    EXPECT_EQ(physicalToRaw(u8, 300), 255u);
    EXPECT_EQ(physicalToRaw(u8, -5), 0u);
    // Cutting off the high bits would turn 256 into 0 and -1 into 255; clamping keeps the nearest
    // value the signal can hold.
    EXPECT_EQ(integerToRaw(u8, 256), 255u);
    EXPECT_EQ(integerToRaw(u8, -1), 0u);
    const Signal s8 = makeSignal(0, 8, ByteOrder::Intel, true);
    EXPECT_EQ(physicalToRaw(s8, 200), 0x7Fu);
    EXPECT_EQ(physicalToRaw(s8, -200), 0x80u);
    // -1 lies within the signed 8-bit range, so it is not clamped but stored as its low eight
    // bits.
    EXPECT_EQ(integerToRaw(s8, -1), 0xFFu);
    const Signal s64 = makeSignal(0, 64, ByteOrder::Intel, true);
    EXPECT_EQ(physicalToRaw(s64, 1e30), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(physicalToRaw(s64, -1e30), 0x8000000000000000ull);
    const Signal u64 = makeSignal(0, 64, ByteOrder::Intel);
    EXPECT_EQ(physicalToRaw(u64, 1e30), ~uint64_t{0});
}

}  // namespace
}  // namespace qvhost
