#include <gtest/gtest.h>

#include <sstream>

#include "candump.h"
#include "input_error.h"

namespace qvhost {
namespace {

TEST(Candump, ReadsStandardExtendedFlexibleRemoteAndErrorFrames) {
    Frame f;
    ASSERT_EQ(parseCandumpLine("(1734264000.000000) can0 123#0A141E0000000000", f), "");
    EXPECT_EQ(f.timestampUs, 1734264000000000);
    EXPECT_EQ(f.iface, "can0");
    EXPECT_EQ(f.id, 0x123u);
    EXPECT_FALSE(f.extended);
    EXPECT_EQ(f.data, (std::vector<uint8_t>{0x0A, 0x14, 0x1E, 0, 0, 0, 0, 0}));

    ASSERT_EQ(parseCandumpLine("(1.5) vcan1 18FEF1FE#0102 R", f), "");
    EXPECT_EQ(f.timestampUs, 1'500'000);
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.id, 0x18FEF1FEu);
    EXPECT_EQ(f.data.size(), 2u);

    ASSERT_EQ(parseCandumpLine("(2.000001) can0 7FF##1" + std::string(24, 'a'), f), "");
    EXPECT_TRUE(f.fd);
    EXPECT_EQ(f.fdFlags, 1);
    EXPECT_EQ(f.data.size(), 12u);
    EXPECT_EQ(f.data[0], 0xAA);

    ASSERT_EQ(parseCandumpLine("(3.0) can0 100#R", f), "");
    EXPECT_TRUE(f.remote);
    ASSERT_EQ(parseCandumpLine("(3.0) can0 100#R4", f), "");
    EXPECT_EQ(f.data.size(), 4u);

    ASSERT_EQ(parseCandumpLine("(4.0) can0 20000080#0000000000000000", f), "");
    EXPECT_TRUE(f.errorFrame);
    EXPECT_EQ(f.id, 0x80u);

    ASSERT_EQ(parseCandumpLine("(5.0) can0 123#", f), "");
    EXPECT_TRUE(f.data.empty());
    ASSERT_EQ(parseCandumpLine("(5.0) can0 123#01.02.03", f), "");
    EXPECT_EQ(f.data.size(), 3u);
}

TEST(Candump, WritesWhatItReads) {
    const char* lines[] = {
        "(1734264000.000000) HS_CAN 123#000A141E00000000",
        "(0.000001) can0 18FEF1FE#01",
        "(12.345678) can1 7FF##0000102030405060708090A0B",
        "(1.000000) can0 123#",
        "(1.000000) can0 123#R",
        "(1.000000) can0 20000004#0000000000000000",
    };
    for (const char* line : lines) {
        Frame f;
        ASSERT_EQ(parseCandumpLine(line, f), "") << line;
        EXPECT_EQ(formatCandump(f), line);
    }
}

const std::string kLongFdLine = "(1.0) can0 123##0" + std::string(130, '0');

struct BadLine {
    const char* name;
    const char* line;
    const char* words;
};

void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name;
}

class MalformedLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(MalformedLine, IsRefusedWithAReason) {
    Frame f;
    const std::string error = parseCandumpLine(GetParam().line, f);
    EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedLine,
    ::testing::Values(BadLine{"TooFewWords", "(1.0) can0", "expected"},
                      BadLine{"NoParentheses", "1.0 can0 123#00", "timestamp"},
                      BadLine{"NoFraction", "(10) can0 123#00", "timestamp"},
                      BadLine{"LettersInTime", "(1.x) can0 123#00", "timestamp"},
                      BadLine{"NoHash", "(1.0) can0 12300", "no '#'"},
                      BadLine{"FourDigitId", "(1.0) can0 1234#00", "4 digits"},
                      BadLine{"NotHexId", "(1.0) can0 12G#00", "not hexadecimal"},
                      BadLine{"StandardAbove7FF", "(1.0) can0 800#00", "above 7FF"},
                      BadLine{"ExtendedTopBits", "(1.0) can0 C0000000#00", "above bit 29"},
                      BadLine{"OddDigits", "(1.0) can0 123#012", "pairs"},
                      BadLine{"NotHexData", "(1.0) can0 123#0Z", "pairs"},
                      BadLine{"NineBytes", "(1.0) can0 123#000000000000000000", "at most 8"},
                      BadLine{"FdWithoutFlags", "(1.0) can0 123##", "flags"},
                      BadLine{"FdTooLong", kLongFdLine.c_str(), "at most 64"},
                      BadLine{"BadRemote", "(1.0) can0 123#R9", "remote"},
                      BadLine{"TrailingWord", "(1.0) can0 123#00 X", "unexpected text"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST(Candump, ALogNamesTheFileAndLineOfTheFirstFault) {
    std::istringstream in("(1.0) can0 123#00\n\n(2.0) can0 123#0\n");
    try {
        readCandump(in, "run.log");
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("run.log:3: ", 0), 0u) << e.what();
    }
    std::istringstream good("(1.0) can0 123#00\r\n\n(2.0) can0 124#01\n");
    const auto frames = readCandump(good, "run.log");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].line, 3);
}

}  // namespace
}  // namespace qvhost
