/*
 * Checks candump log handling from single lines up to whole logs. An empty string from
 * parseCandumpLine means success, and any other string is the reason for the refusal. That full
 * parser serves as the reference: written lines are fed back through it, and the fast parser has
 * to agree with it field by field, compared through fromView and expectSameFrame. The last tests
 * send whole streams through readCandump, which adds line numbers and reports a fault as an
 * InputError.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "database/input_error.h"
#include "logs/candump.h"
#include "snprintf_writers.h"
#include "writer_frames.h"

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
    // The digits after the point are a decimal fraction, not a count of microseconds: .5 is
    // 500000, so 1.5 s gives 1500000.
    EXPECT_EQ(f.timestampUs, 1'500'000);
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.id, 0x18FEF1FEu);
    EXPECT_EQ(f.data.size(), 2u);

    // The digit after "##" is the flags value and not data, so the 24 digits behind it make 12
    // bytes of 0xAA.
    ASSERT_EQ(parseCandumpLine("(2.000001) can0 7FF##1" + std::string(24, 'a'), f), "");
    EXPECT_TRUE(f.fd);
    EXPECT_EQ(f.fdFlags, 1);
    EXPECT_EQ(f.data.size(), 12u);
    EXPECT_EQ(f.data[0], 0xAA);

    ASSERT_EQ(parseCandumpLine("(3.0) can0 100#R", f), "");
    EXPECT_TRUE(f.remote);
    ASSERT_EQ(parseCandumpLine("(3.0) can0 100#R4", f), "");
    // A remote request carries no bytes, so its requested length shows as the size of data.
    EXPECT_EQ(f.data.size(), 4u);

    ASSERT_EQ(parseCandumpLine("(4.0) can0 20000080#0000000000000000", f), "");
    EXPECT_TRUE(f.errorFrame);
    // Bit 29 (0x20000000) marks an error frame and is taken out of the identifier: 0x20000080
    // leaves 0x80.
    EXPECT_EQ(f.id, 0x80u);

    // f still holds the eight bytes of the line before, so this also requires the parser to
    // replace old data rather than add to it.
    ASSERT_EQ(parseCandumpLine("(5.0) can0 123#", f), "");
    EXPECT_TRUE(f.data.empty());
    ASSERT_EQ(parseCandumpLine("(5.0) can0 123#01.02.03", f), "");
    EXPECT_EQ(f.data.size(), 3u);
}

TEST(Candump, WritesWhatItReads) {
    // These lines are in the exact form the writer produces: six decimals, upper-case hex and no
    // direction letter. A line such as "(1.5) ..." would parse but not compare equal, because it
    // would come back as "(1.500000) ...".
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

// 130 digits are 65 bytes, one more than the limit. The string sits at namespace scope because
// BadLine keeps only the pointer from c_str(), which has to stay valid while the tests run.
const std::string kLongFdLine = "(1.0) can0 123##0" + std::string(130, '0');

struct BadLine {
    const char* name;
    const char* line;
    // A fragment that the reason must contain; the rest of the wording is free to change.
    const char* words;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name;
}

class MalformedLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(MalformedLine, IsRefusedWithAReason) {
    Frame f;
    const std::string error = parseCandumpLine(GetParam().line, f);
    // This also catches a line that is wrongly accepted: the error is then empty, and no fragment
    // can be found in it.
    EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
}

// Several cases sit just past a limit: 800 follows 7FF, nine bytes follow eight, and C0000000 sets
// bits 30 and 31. HugeSeconds comes to about 1.71e19 microseconds, which exceeds the signed 64-bit
// maximum of about 9.22e18 but would still fit an unsigned one. The names become part of the test
// names, so they must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedLine,
    ::testing::Values(BadLine{"TooFewWords", "(1.0) can0", "expected"},
                      BadLine{"NoParentheses", "1.0 can0 123#00", "timestamp"},
                      BadLine{"NoFraction", "(10) can0 123#00", "timestamp"},
                      BadLine{"LettersInTime", "(1.x) can0 123#00", "timestamp"},
                      // Seconds whose microseconds do not fit into 64 bits.
                      BadLine{"HugeSeconds", "(17142640000000.00) can0 123#00", "timestamp"},
                      BadLine{"HugeSecondsManyDigits", "(99999999999999999999999.0) can0 123#00", "timestamp"},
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

TEST(Candump, TheLargestTimestampStillReads) {
    Frame f;
    ASSERT_EQ(parseCandumpLine("(9000000000000.999999) can0 123#00", f), "");
    // The value is below the int64 maximum of 9223372036854775807. All 19 digits must survive,
    // which rules out going through a double, whose neighbouring values are 1024 apart at this
    // size.
    EXPECT_EQ(f.timestampUs, 9'000'000'000'000'999'999);
}

// Makes an owning copy, since a view refers to its bytes by pointer and length. The line number is
// not copied; a caller that needs it sets it afterwards.
Frame fromView(const FrameView& v) {
    Frame f;
    f.timestampUs = v.timestampUs;
    f.iface = v.iface;
    f.id = v.id;
    f.extended = v.extended;
    f.errorFrame = v.errorFrame;
    f.remote = v.remote;
    f.fd = v.fd;
    f.fdFlags = v.fdFlags;
    f.data.assign(v.data, v.data + v.length);
    return f;
}

// Uses EXPECT throughout, so one run shows each field that differs. The line number is not
// compared.
void expectSameFrame(const Frame& a, const Frame& b, const std::string& line) {
    EXPECT_EQ(a.timestampUs, b.timestampUs) << line;
    EXPECT_EQ(a.iface, b.iface) << line;
    EXPECT_EQ(a.id, b.id) << line;
    EXPECT_EQ(a.extended, b.extended) << line;
    EXPECT_EQ(a.errorFrame, b.errorFrame) << line;
    EXPECT_EQ(a.remote, b.remote) << line;
    EXPECT_EQ(a.fd, b.fd) << line;
    EXPECT_EQ(a.fdFlags, b.fdFlags) << line;
    EXPECT_EQ(a.data, b.data) << line;
}

// appendCandump appends (to whatever the string holds) the line the
// snprintf writer wrote and a line break; formatCandump is that line; and the
// reader takes it back.
TEST(CandumpWriter, AppendsWhatTheSnprintfWriterWrote) {
    std::vector<Frame> frames = writerFrames();
    // Needs at least two entries from writerFrames. The 70-character name checks that a long
    // interface name is not cut off.
    Frame longName = frames[1];
    longName.iface = std::string(70, 'n');
    frames.push_back(longName);
    std::string out = "kept";
    std::string expected = "kept";
    for (const Frame& f : frames) {
        const std::string line = snprintfCandump(f);
        appendCandump(out, viewOf(f));
        expected += line + "\n";
        EXPECT_EQ(formatCandump(f), line);
        // Without an interface name only the written text is compared; the line is not read back.
        if (f.iface.empty()) continue;
        Frame back;
        ASSERT_EQ(parseCandumpLine(line, back), "") << line;
        Frame written = f;
        // The copy is adjusted to what the text can carry. A negative time is expected back as 0,
        // so -5 would return as 0.
        written.timestampUs = std::max<int64_t>(f.timestampUs, 0);
        if (f.errorFrame) written.extended = true;  // bit 29 needs the 8 digits
        if (f.remote) written.data.clear();         // "#R": no length
        expectSameFrame(back, written, line);
    }
    // Comparing the whole string after the loop also covers the initial text and the line break
    // after each frame.
    EXPECT_EQ(out, expected);
}

// The fast parser takes the usual lines and reads them as the full parser
// does; everything else it leaves to the full parser.
TEST(Candump, TheFastParserReadsTheUsualLinesAsTheFullParserDoes) {
    // Covers the edges of the fast path: a seventh decimal, twelve digits of seconds, an empty
    // payload, a direction letter, 64 data bytes and mixed-case hex.
    const char* usual[] = {
        "(1734264000.000000) can0 123#0A141E0000000000",
        "(1.5) vcan1 18FEF1FE#0102 R",
        "(0.1234567) can1 000#",
        "(999999999999.000001) HS_CAN 7FF#FF T",
        "(2.000001) can0 7FF##1" "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
        "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
        "(4.0) can0 20000080#0000000000000000",
        "(4.0) can0 1FFFFFFF#aBcD",
    };
    // The loop variable is a string of its own that lives until the end of the body, so the view
    // is copied by fromView while its text still exists.
    for (const std::string line : usual) {
        FrameView view;
        ASSERT_TRUE(parseCandumpLineFast(line, view)) << line;
        Frame full;
        ASSERT_EQ(parseCandumpLine(line, full), "") << line;
        expectSameFrame(fromView(view), full, line);
    }
    // False is not a verdict on the line. The first two are valid and accepted by the full parser
    // in the first test; for the faulty ones, the full parser supplies the reason.
    const char* others[] = {
        "(3.0) can0 100#R",                      // remote request
        "(5.0) can0 123#01.02.03",               // byte separators
        " (1.0) can0 123#00",                    // leading blank
        "(1.0)  can0 123#00",                    // two blanks
        "(1.0)\tcan0 123#00",                    // a tab
        "(1.0) can0 123#00 ",                    // trailing blank
        "(1234567890123.0) can0 123#00",         // 13 digits of seconds
        "(1.0) can0 800#00",                     // faults
        "(1.0) can0 123#000000000000000000",
        "(1.0) can0 123#0",
        "(1.0) can0 123#00 X",
        "(1.0) can0 C0000000#00",
        "(1.0) can0 1234#00",
        "(1.) can0 123#00",
        "(.5) can0 123#00",
        "(1.0) can0",
    };
    for (const std::string line : others) {
        FrameView view;
        EXPECT_FALSE(parseCandumpLineFast(line, view)) << line;
    }
}

TEST(Candump, TheLogReaderHandsOutEveryFormWithItsLine) {
    std::istringstream in("(1.0) can0 123#0102\r\n"
                          " \t\n"
                          "(2.0) can0 100#R3\n"
                          "(3.0) can0 123#01.02\n"
                          "(4.0) can1 20000004#0000000000000000");  // no final line break
    std::vector<Frame> frames;
    readCandump(in, "run.log", [&frames](const FrameView& v) {
        frames.push_back(fromView(v));
        frames.back().line = v.line;
    });
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(frames[1].line, 3);
    EXPECT_TRUE(frames[1].remote);
    EXPECT_EQ(frames[1].data, (std::vector<uint8_t>(3, 0)));
    EXPECT_EQ(frames[2].data, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(frames[3].errorFrame);
    EXPECT_EQ(frames[3].iface, "can1");
    EXPECT_EQ(frames[3].line, 5);
}

// The reader works in blocks of 64 KiB: lines across a block boundary and a
// line longer than a block read as they are.
TEST(Candump, LinesAcrossAndBeyondTheReadBlocks) {
    std::string log;
    long lines = 0;
    // Each line is 29 bytes, which does not divide 65536, so the block boundaries cut lines at
    // changing places; the first falls 25 bytes into a line. The loop ends after 86207 lines.
    while (log.size() < 2'500'000) {
        log += "(1.000000) can0 123#01020304\n";
        ++lines;
    }
    log += std::string(1'200'000, ' ') + "\n";  // a blank line longer than a block
    log += "(2.0) can0 124#05\n";
    std::istringstream in(log);
    const std::vector<Frame> frames = readCandump(in, "big.log");
    ASSERT_EQ(frames.size(), static_cast<size_t>(lines) + 1);
    // ASSERT stops at the first wrong frame instead of reporting up to 86208 of them.
    for (const Frame& f : frames) ASSERT_EQ(f.data.size(), f.id == 0x123 ? 4u : 1u) << f.line;
    // The long blank line adds one to the line count but nothing to the frame count, hence + 2
    // here and + 1 above.
    EXPECT_EQ(frames.back().line, lines + 2);

    std::istringstream bad(log + "(3.0) can0 125#" + std::string(1'500'000, 'A') + "\n");
    try {
        readCandump(bad, "big.log");
        FAIL() << "accepted";
    } catch (const InputError& e) {
        // rfind with position 0 can match only at the start, so the message must begin with the
        // file name and line.
        EXPECT_EQ(std::string(e.what()).rfind("big.log:" + std::to_string(lines + 3) + ": ", 0), 0u);
    }
}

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
