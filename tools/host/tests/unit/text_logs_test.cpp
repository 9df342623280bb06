// The text logs: telling the formats apart, candump's screen output, TRC,
// what the readers step over or refuse, and how a replay opens a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/input_error.h"
#include "host_table/values.h"
#include "input_error_of.h"
#include "logs/asc.h"
#include "logs/candump.h"
#include "logs/detect.h"
#include "logs/line_blocks.h"
#include "logs/trc.h"
#include "replay/replay_input.h"
#include "snprintf_writers.h"
#include "writer_frames.h"

namespace qvhost {
namespace {

// Flattens a frame into one line of text, so that a whole log compares as a list of strings and a
// failure prints readably. The id is hexadecimal without padding, "x" marks an extended one, and
// the number after "fd" is the raw flags. The direction is not in the text: tests that need it add
// it themselves.
std::string describe(const FrameView& f) {
    std::string text = std::to_string(f.timestampUs) + " " + std::string(f.iface) + " ";
    char id[16];
    std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(f.id));
    text += id;
    if (f.extended) text += "x";
    if (f.errorFrame) text += " error";
    if (f.remote) text += " remote";
    if (f.fd) text += " fd" + std::to_string(f.fdFlags);
    text += " len=" + std::to_string(f.length);
    // The bytes of remote and error frames are left out, so a test that compares these strings
    // checks only their length, not their content.
    if (!f.remote && !f.errorFrame && f.length > 0) {
        text += " ";
        for (unsigned i = 0; i < f.length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", f.data[i]);
            text += hex;
        }
    }
    return text;
}

// Reads text as a given format, without detection. The name "in.log" is what the expected errors
// and warnings begin with. Each frame becomes text inside the callback, so the result holds no
// view into the reader. An InputError passes through to the caller, which is how errorOf gets the
// message.
std::vector<std::string> readText(LogFormat format, const std::string& text, LogWarnings* warnings = nullptr) {
    std::istringstream in(text);
    std::vector<std::string> frames;
    readLog(format, in, "in.log", [&](const FrameView& f) { frames.push_back(describe(f)); }, -1, warnings);
    return frames;
}

// Gives the detected format as a number, or -1 when the text is refused, so one table can hold
// both outcomes. Only InputError counts as a refusal; another exception goes on and fails the
// test.
int formatOf(const std::string& text) {
    std::istringstream in(text);
    try {
        return static_cast<int>(detectLogFormat(in, "in.log"));
    } catch (const InputError&) {
        return -1;
    }
}

TEST(TextLogs, TheFormatIsToldByContentAndOtherFilesAreRefused) {
    const auto candump = static_cast<int>(LogFormat::Candump);
    const auto screen = static_cast<int>(LogFormat::CandumpScreen);
    const auto asc = static_cast<int>(LogFormat::Asc);
    const auto trc = static_cast<int>(LogFormat::Trc);
    // The format is an int rather than a LogFormat to leave room for -1, a refusal.
    struct Case {
        std::string text;
        int format;
    };
    // Texts with null bytes need their length given, or the string would end at the first one: two
    // bytes of mark and four characters of two bytes make 10. The literal is split after "\xFE"
    // because the "d" that follows is itself a hexadecimal digit and would be taken into the
    // escape.
    const Case cases[] = {
        {"  can0  123   [8]  01 02 03 04 05 06 07 08\n", screen},
        {" (1600000000.123456)  can0  123   [1]  01\n", screen},
        {"(1600000000.123456) can0 123#01\n", candump},
        {"(1.0) can0 12#00\n", candump},  // a malformed candump line: the reader says what is wrong
        {";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n", trc},
        {";##########\n;   comment\n     1)     17535  00000100  8  00 00 00 00 00 00 00 00\n", trc},
        {"// written by another tool\nbase hex  timestamps absolute\n", asc},
        // Another tool's log that starts with a "//" line, and reports in .asc files.
        {"// Signal trace\n// time;signal;value\n0.1;Speed;12\n", -1},
        {"Test report\nStep 1 passed 0.5 s\nStep 2 failed\n", -1},
        {"Timestamp;Id;Data\n1.0 1 123 Xx\n", -1},
        {"0.0905 0.0 1 47 Tx d 7 84 0 0 0 0 0 0\n", -1},  // frames no reader takes, without a header
        {"\n\n   \n", candump},                            // blanks only: a log without frames
        {std::string("\xFF\xFE" "d\0a\0t\0e\0", 10), -1},
        {std::string("d\0a\0t\0e\0 \0M\0", 12), -1},      // UTF-16 without its mark
    };
    for (const Case& c : cases) EXPECT_EQ(formatOf(c.text), c.format) << c.text;

    // The table above only tells that such a file is refused; this checks that the user learns
    // why. The literal is split here too, as "b" would extend the escape.
    std::istringstream utf16(std::string("\xFF\xFE" "b\0a\0s\0e\0", 10));
    EXPECT_EQ(errorOf([&] { detectLogFormat(utf16, "u.asc"); }),
              "u.asc: saved as UTF-16: save the log as UTF-8 or ASCII text to replay it");
    // The seed is fixed, so the megabyte of noise is the same in each run and a failure can be
    // repeated.
    std::mt19937 random(7);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::istringstream noiseIn(noise);
    EXPECT_EQ(errorOf([&] { detectLogFormat(noiseIn, "noise.bin"); }), "noise.bin: not a candump, ASC, BLF or TRC log");
}

// A UTF-8 byte order mark before a text log (as some editors save one) is
// read over: the same format, the same frames and errors at the same lines.
TEST(TextLogs, AByteOrderMarkBeforeATextLogIsReadOver) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::pair<LogFormat, std::string> cases[] = {
        {LogFormat::Candump, "(1600000000.123456) can0 123#0102\n(1600000000.2) can0 12345678#R\n"},
        {LogFormat::CandumpScreen, "  can0  123   [2]  01 02\n  can0  7FF   [3]  remote request\n"},
        {LogFormat::CandumpScreen, " (1600000000.100000)  can0  123   [1]  01\n"},
        {LogFormat::Asc, "date Mon Sep 14 10:00:00.000 am 2020\nbase hex  timestamps absolute\n1.0 1 123 Rx d 1 00\n"},
        {LogFormat::Asc, "base hex  timestamps absolute\n1.0 1 123 Rx d 1 00\n"},
        {LogFormat::Trc, "     1)     17535  00000100  8  00 00 00 00 00 00 00 01\n     2)     19295      07FF  0\n"},
        {LogFormat::Trc, ";$FILEVERSION=1.1\n     1)     17535.4  Tx     00000100  1  01\n"},
        {LogFormat::Trc, ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n      1     1.0 DT 1 0100 Rx -  1    AA\n"},
    };
    for (const auto& [format, text] : cases) {
        // Names the log in each failure below, as the expectations themselves print only numbers
        // and frames.
        SCOPED_TRACE(text);
        EXPECT_EQ(formatOf(bom + text), static_cast<int>(format));
        const std::vector<std::string> frames = readText(format, text);
        // Without this, a reader that found nothing in either text would pass the comparison of
        // two empty lists.
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(readText(format, bom + text), frames);
    }
    // A first line that is refused is refused for what it is, not for the mark.
    const std::pair<LogFormat, const char*> refused[] = {
        {LogFormat::Candump, "(1.0) can0 12#00\n"},
        {LogFormat::CandumpScreen, "  can0  123   [9]  01\n"},
        {LogFormat::Trc, "     1)     17535  00000100  9  00\n"},
        {LogFormat::Trc, ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n      1     1.0 DT 1 0800 Rx -  1    00\n"},
    };
    for (const auto& [format, text] : refused) {
        // The names are copied by init-captures because a lambda in C++17 cannot capture a
        // structured binding directly.
        const std::string error = errorOf([&, format = format, text = text] { readText(format, text); });
        EXPECT_NE(error, "") << text;
        // The whole message must match, so the mark may neither shift the line number nor show up
        // in quoted text.
        EXPECT_EQ(errorOf([&, format = format, text = text] { readText(format, bom + text); }), error);
    }
    // Only the file's start: a mark further on is text of its line.
    EXPECT_EQ(errorOf([&] { readText(LogFormat::Candump, "(1.0) can0 123#01\n" + bom + "(2.0) can0 123#01\n"); })
                  .rfind("in.log:2: ", 0),
              0u);
}

TEST(TextLogs, ScreenOutputInEveryFormCandumpPrints) {
    // Eight lines give seven frames: the indented line after the error frame only explains it.
    // "[12]" and the two-digit "[02]" mean FD frames, the letters B and E make flags of 3, and
    // "##1" carries its flags in the digit. In 20000004 the high bit is the error mark, which
    // leaves id 4.
    EXPECT_EQ(readText(LogFormat::CandumpScreen,
                       "  can0  123   [8]  01 02 03 04 05 06 07 08\n"
                       "  can0  12345678   [2]  0A 0B  '..'\n"
                       "  vcan1  7FF   [3]  remote request\n"
                       "  can0  123  [12]  01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
                       "  can0  TX B E  123  [02]  01 02\n"
                       "  can0  20000004   [8]  00 04 00 00 00 00 00 00   ERRORFRAME\n"
                       "\tcontroller-problem{rx-error-warning}\n"
                       "  can0  456##1AABB\n"),
              (std::vector<std::string>{"0 can0 123 len=8 0102030405060708", "0 can0 12345678x len=2 0A0B",
                                        "0 vcan1 7FF remote len=3", "0 can0 123 fd0 len=12 0102030405060708090A0B0C",
                                        "0 can0 123 fd3 len=2 0102", "0 can0 4x error len=8",
                                        "0 can0 456 fd1 len=2 AABB"}));
    // -ta absolute and -tz from zero are taken as they are; -td deltas add up
    // (told by a time smaller than the one before); -tA is a date (UTC).
    EXPECT_EQ(readText(LogFormat::CandumpScreen, " (1600000000.100000)  can0  123   [1]  01\n"
                                                 " (1600000000.2)  can0  123   [1]  02\n"),
              (std::vector<std::string>{"1600000000100000 can0 123 len=1 01", "1600000000200000 can0 123 len=1 02"}));
    // The times 0, 0.2 and 0.1 s go back at the third, so they are differences: 0, 0.2 and 0.3 s.
    // The first two frames come out the same under either reading, so nothing before the step back
    // has to change.
    EXPECT_EQ(readText(LogFormat::CandumpScreen, " (000.000000)  can0  123   [0]\n"
                                                 " (000.200000)  can0  123   [0]\n"
                                                 " (000.100000)  can0  123   [0]\n"),
              (std::vector<std::string>{"0 can0 123 len=0", "200000 can0 123 len=0", "300000 can0 123 len=0"}));
    // The expected value is the date counted in UTC, so the test does not depend on the time zone
    // of the machine.
    EXPECT_EQ(readText(LogFormat::CandumpScreen, " (2020-09-13 12:26:40.123456)  can0  123   [0]\n"),
              std::vector<std::string>{"1600000000123456 can0 123 len=0"});

    // The number of digits in brackets picks the rule: "[9]" is measured against classic frames,
    // "[13]" against FD lengths. The expected texts are compared as prefixes, so they may stop
    // before the end of the message.
    const std::pair<const char*, const char*> refused[] = {
        {"  can0  123   [9]  01", "in.log:1: length 9 is not one a classic frame has"},
        {"  can0  123  [13]  01", "in.log:1: length 13 is not one a flexible-data-rate frame has"},
        {"  can0  123   [2]  01", "in.log:1: the length is 2, the line has 1 data bytes"},
        {"  can0  1234   [1]  01", "in.log:1: identifier \"1234\" has 4 digits"},
        {"  can0  123   [1]  01 02", "in.log:1: unexpected text after the frame: \"02\""},
        {" (1.5  can0  123   [1]  01", "in.log:1: timestamp without its ')'"},
        {" (99999999999999.0)  can0  123   [1]  01", "in.log:1: malformed timestamp"},
    };
    for (const auto& [line, error] : refused) {
        EXPECT_EQ(errorOf([&] { readText(LogFormat::CandumpScreen, std::string(line) + "\n"); }).rfind(error, 0), 0u)
            << line;
    }
}

// What the TRC versions look like, from the shapes their writers produce.
TEST(TextLogs, TrcVersionsReadTheirFrames) {
    // This form has no version line, no direction and no bus; the frames are expected on bus "1".
    // The line with id FFFFFFFF reports a bus state and gives no frame, and "RTR" in place of data
    // marks a remote frame.
    const std::string v10 =
        ";##########\n"
        ";   Start time: 18.12.2021 14:28:07.062\n"
        "     1)     17535  00000100  8  00 00 00 00 00 00 00 01\n"
        "     2)     17540  FFFFFFFF  4  00 00 00 08 -- -- -- -- BUSHEAVY\n"
        "     3)     19295      07FF  2  AA BB\n"
        "     4)     48937      0704  1  RTR\n";
    const std::string v11 =
        ";$FILEVERSION=1.1\n;$STARTTIME=44548.6028595139\n"
        "     1)     17535.4  Tx     00000100  8  00 00 00 00 00 00 00 01 \n"
        "     2)     17540.3  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY \n"
        "     3)     19295.4  Rx         07FF  2  AA BB \n";
    const std::string v13 =
        ";$FILEVERSION=1.3\n"
        "     1)        17535.4 1  Tx    00000100 -  8    00 00 00 00 00 00 00 01\n"
        "     2)        19295.4 2  Rx        07FF -  2    AA BB\n";
    // The "l" column holds a length in bytes, so 12 stands for twelve bytes. The offset with four
    // decimals, 19295.4005 ms, lies between two microseconds and is expected rounded up to
    // 19295401.
    const std::string v20 =
        ";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D\n"
        "      1     17535.400 DT 00000100 Tx 8  00 00 00 00 00 00 00 01\n"
        "      2     17540.300 ST          Rx    00 00 00 08\n"
        "      3     19295.4005 FD     07FF Rx 12  01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
        "      4     19296.000 RR     0123 Rx 2\n";
    // The "L" column holds a length code instead: 9 stands for twelve bytes. Status and error
    // lines have "-" for the id; the first gives no frame, the second an error frame with id 0 and
    // length 0, whatever bytes the line has.
    const std::string v21 =
        ";$FILEVERSION=2.1\n;$STARTTIME=44548.6028595139\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
        "      1     17535.400 DT 1  00000100 Tx -  8    00 00 00 00 00 00 00 01\n"
        "      2     17540.300 ST 1         - Rx -  4    00 00 00 08\n"
        "      3     19295.400 BI 2      07FF Rx -  9    01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
        "      4     19296.000 ER 1         - Rx -  5    04 00 08 00 00\n";
    EXPECT_EQ(readText(LogFormat::Trc, v10),
              (std::vector<std::string>{"17535000 1 100x len=8 0000000000000001", "19295000 1 7FF len=2 AABB",
                                        "48937000 1 704 remote len=1"}));
    EXPECT_EQ(readText(LogFormat::Trc, v11),
              (std::vector<std::string>{"17535400 1 100x len=8 0000000000000001", "19295400 1 7FF len=2 AABB"}));
    EXPECT_EQ(readText(LogFormat::Trc, v13),
              (std::vector<std::string>{"17535400 1 100x len=8 0000000000000001", "19295400 2 7FF len=2 AABB"}));
    EXPECT_EQ(readText(LogFormat::Trc, v20),
              (std::vector<std::string>{"17535400 1 100x len=8 0000000000000001",
                                        "19295401 1 7FF fd0 len=12 0102030405060708090A0B0C",
                                        "19296000 1 123 remote len=2"}));
    EXPECT_EQ(readText(LogFormat::Trc, v21),
              (std::vector<std::string>{"17535400 1 100x len=8 0000000000000001",
                                        "19295400 2 7FF fd3 len=12 0102030405060708090A0B0C",
                                        "19296000 1 0 error len=0"}));

    const std::pair<std::string, const char*> refused[] = {
        {v21 + "      5     1.0 DT 1 0800 Rx -  1    00\n", "in.log:8: expected the identifier"},
        {v21 + "      5     1.0 DT 1 0100 Rx -  2    00\n", "in.log:8: expected a data byte, found the end"},
        {v21 + "      5     1.0 DT 1 0100 Rx -  1    00 01\n", "in.log:8: unexpected text after the data bytes"},
        {v21 + "      5     1234567890123.0 DT 1 0100 Rx -  0\n", "in.log:8: expected the time offset"},
        {v11 + "     4)     1.0  Tx  0100  9  00\n", "in.log:6: expected the data length (at most 8)"},
        {v11 + "garbage\n", "in.log:6: expected a message line"},
        {";$FILEVERSION=3.0\n", "in.log:1: unknown TRC version \"3.0\""},
        // A column given twice would leave open which one holds the field.
        {";$FILEVERSION=2.0\n;$COLUMNS=N,O,T,I,d,l,D,D\n      1     1.0 DT 0100 Rx 1  00 00\n",
         "in.log:2: column \"D\" given twice in \"N,O,T,I,d,l,D,D\""},
        {";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,I,d,R,L,D\n", "in.log:2: column \"I\" given twice"},
        {";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,R,L,D\n", "in.log:2: column \"R\" given twice"},
        {";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L\n", "in.log:2: unknown columns \"N,O,T,B,I,d,R,L\""},
    };
    for (const auto& [text, error] : refused) {
        // The message is compared by its beginning, and printed in full when it differs.
        EXPECT_EQ(errorOf([&] { readText(LogFormat::Trc, text); }).rfind(error, 0), 0u)
            << errorOf([&] { readText(LogFormat::Trc, text); });
    }
}

// What the writer writes reads back, every kind of frame.
TEST(TextLogs, TheTrcWriterReadsBack) {
    std::string log = formatTrcHeader(1'600'000'000'123'456);
    // One frame of each kind: standard, extended with the same id, remote, FD, and error. The
    // shared id 123 shows that only the digits written keep the first two apart.
    std::vector<Frame> frames(5);
    frames[0].id = 0x123;
    frames[0].data = {1, 2, 3};
    frames[1].id = 0x123;
    frames[1].extended = true;
    frames[1].data = {0xFF};
    frames[2].id = 0x7FF;
    frames[2].remote = true;
    frames[2].data.assign(4, 0);
    frames[3].id = 0x10;
    frames[3].fd = true;
    frames[3].fdFlags = 1;
    frames[3].data.assign(21, 0xAB);  // padded to 24 bytes, the length code's
    frames[4].errorFrame = true;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The offsets are 1, 1501, 3001, 4501 and 6001 us, so each has a part below a millisecond
        // that must survive the decimal point. The direction alternates but is not compared here.
        log += formatTrcFrame(i + 1, static_cast<int64_t>(i) * 1500 + 1, 2, frames[i], i % 2 == 0);
    }
    // Exact lines pin the column widths, which reading back would not notice. 12'345'678 us is
    // written as 12345.678 ms.
    EXPECT_EQ(formatTrcFrame(7, 12'345'678, 1, frames[0], true),
              "      7     12345.678 DT  1     0123 Tx -  3    01 02 03\r\n");
    EXPECT_EQ(formatTrcFrame(8, 0, 1, frames[1], false), "      8         0.000 DT  1  0000123 Rx -  1    FF\r\n");
    // A remote frame keeps its length but has no data, and the blanks before the line end stay.
    EXPECT_EQ(formatTrcFrame(9, 0, 1, frames[2], false), "      9         0.000 RR  1     07FF Rx -  4    \r\n");
    EXPECT_EQ(formatOf(log), static_cast<int>(LogFormat::Trc));
    // The FD frame of 21 bytes reads back with 24: the padding cannot be told from data, so three
    // zero bytes follow the 21 of AB.
    std::string ab21;
    for (int i = 0; i < 21; ++i) ab21 += "AB";
    EXPECT_EQ(readText(LogFormat::Trc, log),
              (std::vector<std::string>{"1 2 123 len=3 010203", "1501 2 123x len=1 FF", "3001 2 7FF remote len=4",
                                        "4501 2 10 fd1 len=24 " + ab21 + "000000", "6001 2 0 error len=0"}));
}

// Numbers of one to twenty digits, buses of one to four.
TEST(TrcWriter, AppendsWhatTheSnprintfWriterWrote) {
    // The number column is seven wide: 9'999'999 just fills it and 10'000'000 is the first to push
    // the rest of the line along. The last is the largest 64-bit value.
    const uint64_t numbers[] = {1, 9'999'999, 10'000'000, 18'446'744'073'709'551'615u};
    // The bus column is two wide, so 100 and 1000 spill over. Both arrays have four entries and
    // share the index, so a number meets the same bus each time round.
    const int buses[] = {1, 12, 100, 1000};
    // Text already in the buffer shows that the writer appends and leaves what was there alone.
    std::string out = "kept\r\n";
    std::string expected = out;
    const std::vector<Frame> frames = writerFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const uint64_t number = numbers[i % std::size(numbers)];
        const int bus = buses[i % std::size(buses)];
        const bool transmitted = i % 2 == 0;
        const std::string line = snprintfTrcFrame(number, f.timestampUs, bus, f, transmitted);
        appendTrcFrame(out, number, f.timestampUs, bus, viewOf(f), transmitted);
        expected += line;
        // The function that returns a line is held to the same reference as the appending one,
        // frame by frame, so a failure here names the line that differs.
        EXPECT_EQ(formatTrcFrame(number, f.timestampUs, bus, f, transmitted), line);
    }
    EXPECT_EQ(out, expected);
}

// Every kind of frame reads back with its bus and direction; error frames
// as error frames.
TEST(TrcWriter, FramesReadBackWithTheirDirectionAndErrorFrames) {
    std::string log = formatTrcHeader(1'600'000'000'123'456);
    std::vector<std::string> expected;
    const std::vector<Frame> frames = writerFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        // (Offsets of more than 12 digits of milliseconds, 31 years, the reader refuses.)
        if (!onTheBus(f) || f.timestampUs >= 1'000'000'000'000'000) continue;
        // Buses run from 1 to 16 and directions repeat every three frames. As 16 and 3 share no
        // factor, the pairs do not repeat until 48 frames on.
        const int bus = 1 + static_cast<int>(i % 16);
        const bool transmitted = i % 3 != 0;
        appendTrcFrame(log, i + 1, f.timestampUs, bus, viewOf(f), transmitted);
        // The expectation starts from the frame written and changes only what the format cannot
        // keep, such as a negative time, which is written as 0. The length is not adjusted, so an
        // FD frame compared here must have a length that a code names: 21 bytes would read back as
        // 24.
        FrameView v = viewOf(f);
        v.timestampUs = std::max<int64_t>(f.timestampUs, 0);
        v.transmitted = transmitted;
        // A frame read from a TRC log has the bus number, in decimal, as its interface.
        const std::string busText = std::to_string(bus);
        v.iface = busText;
        if (f.errorFrame) {
            // An error frame's line keeps its time, bus and direction.
            v.id = 0;
            v.extended = false;
            v.length = 0;
        }
        expected.push_back(describe(v) + (transmitted ? " Tx" : " Rx"));
    }
    std::istringstream in(log);
    std::vector<std::string> got;
    // Calls the TRC reader itself, and adds the direction that describe() leaves out, in the same
    // way as for the expected lines.
    readTrc(in, "out.trc", [&](const FrameView& f) { got.push_back(describe(f) + (f.transmitted ? " Tx" : " Rx")); });
    EXPECT_EQ(got, expected);
}

TEST(TextLogs, AscLinesReadOverAreCountedAndLongLengthsAreFdFrames) {
    LogWarnings warnings;
    const std::string bad = "0.0905 0.0 1 47 Tx d 7 84 0 0 0 0 0 0\n";
    EXPECT_EQ(readText(LogFormat::Asc, "base hex\n 1.0 1 123 Rx d 1 00\n" + bad + "1.5 1 Statistic: D 0\n" + bad +
                                           "0,5 1 123 Rx d 1 00\n",
                       &warnings),
              std::vector<std::string>{"1000000 1 123 len=1 00"});
    EXPECT_EQ(warnings, std::vector<std::string>{"in.log:3: 3 lines that look like frames but are not CAN frame "
                                                 "lines were read over (the first here)"});
    // The list is emptied first, so that whatever it holds afterwards comes from the log without
    // such lines.
    warnings.clear();
    readText(LogFormat::Asc, "base hex\n 1.0 1 123 Rx d 1 00\n", &warnings);
    EXPECT_TRUE(warnings.empty());

    // A length above 8: the CAN FD frame it describes when the line has its
    // bytes (a length code 9 to 15, or the length itself); 8 bytes with a
    // code above 8 stay a classic frame of 8.
    std::string bytes64;
    std::string hex64;
    for (int i = 0; i < 64; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", i);
        bytes64 += b;
        // Skips the blank in front, as describe() prints the bytes without gaps.
        hex64 += b + 1;
    }
    // A byte takes three characters here, a blank and two digits, so 24 bytes are 72 characters.
    // In hex64 it takes two, hence the 48 below.
    const std::string bytes24 = bytes64.substr(0, 24 * 3);
    std::string decimal64;
    for (int i = 0; i < 64; ++i) decimal64 += " " + std::to_string(i);
    // The length is read in the base of the log: 40 in hexadecimal and 64 in decimal are the same
    // frame, as are the ids 123 and 291. "C" is code 12, which means 24 bytes, and the line has
    // 24. "9" comes with 24 characters, which are only 8 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"base hex\n1.0 1 123 Rx d 40" + bytes64, "1000000 1 123 fd0 len=64 " + hex64},
        {"base dec\n1.0 1 291 Rx d 64" + decimal64, "1000000 1 123 fd0 len=64 " + hex64},
        {"base hex\n1.0 1 123 Rx d C" + bytes24, "1000000 1 123 fd0 len=24 " + hex64.substr(0, 48)},
        {"base hex\n1.0 1 123 Rx d 9" + bytes24.substr(0, 24), "1000000 1 123 len=8 " + hex64.substr(0, 16)},
    };
    for (const auto& [text, frame] : cases) {
        EXPECT_EQ(readText(LogFormat::Asc, text + "\n"), std::vector<std::string>{frame}) << text;
    }
    // Neither reading of the length fits two bytes, so the line is an error rather than a shorter
    // frame. The messages give the length in decimal: 40 is 64, and 11 below is 17.
    EXPECT_EQ(errorOf([&] { readText(LogFormat::Asc, "base hex\n1.0 1 123 Rx d 40 01 02\n"); }),
              "in.log:2: length 64, the line has 2 data bytes");
    EXPECT_EQ(errorOf([&] { readText(LogFormat::Asc, "base hex\n1.0 1 123 Rx d 11 01 02\n"); }),
              "in.log:2: length 17 is not one a CAN FD frame has (12, 16, 20, 24, 32, 48 or 64)");
}

// Times that add up beyond 64 bits are refused at their line, in every text format.
TEST(TextLogs, TimesThatWouldOverflowAreRefused) {
    std::string asc = "base hex  timestamps relative\n";
    for (int i = 0; i < 12; ++i) asc += "999999999999.999999 1 123 Rx d 1 00\n";
    EXPECT_EQ(errorOf([&] { readText(LogFormat::Asc, asc); }),
              "in.log:11: the relative timestamps add up beyond the representable range (9000000000000 seconds)");
    // Delta timestamps (one is smaller than the one before) add up.
    const std::string screen = " (8999999999999.0)  can0  123   [0]\n (0.5)  can0  123   [0]\n"
                               " (8999999999999.0)  can0  123   [0]\n";
    EXPECT_EQ(errorOf([&] { readText(LogFormat::CandumpScreen, screen); }),
              "in.log:3: the timestamps add up beyond the representable range");
    // A single time can be too large as well: fourteen digits of seconds do not fit 64 bits once
    // counted in microseconds.
    EXPECT_EQ(errorOf([&] { readText(LogFormat::Candump, "(99999999999999.0) can0 123#00\n"); }),
              "in.log:1: malformed timestamp \"(99999999999999.0)\"");
}

// A line is refused once it is longer than any a log holds, whatever its
// format; a line of blanks is not, however long.
TEST(TextLogs, OverlongLinesAreRefusedWhenTheBoundIsReached) {
    // One character more than the bound, before the start of the line is even counted. The ASC
    // text below also ends without a line break, so the refusal cannot depend on finding one.
    const std::string tooLong = std::string(kMaxLogLine + 1, '0');
    const std::pair<LogFormat, std::string> cases[] = {
        {LogFormat::Candump, "(1.0) can0 123#00\n(1.0) can0 123#" + tooLong + "\n"},
        {LogFormat::Asc, "base hex\n// " + tooLong},
        {LogFormat::Trc, ";$FILEVERSION=2.1\n;" + tooLong + "\n"},
        {LogFormat::CandumpScreen, "  can0  123   [0]\n  can0  123   [1]  " + tooLong + "\n"},
    };
    for (const auto& [format, text] : cases) {
        EXPECT_EQ(errorOf([&, format = format, text = text] { readText(format, text); }),
                  "in.log:2: line longer than 65536 bytes: no frame line is that long")
            << static_cast<int>(format);
    }
    // The line with its two slashes is exactly kMaxLogLine long. Together with the texts above
    // this checks both sides of the bound.
    const std::string comment(kMaxLogLine - 2, 'x');  // "//" and this: the longest line taken
    EXPECT_EQ(readText(LogFormat::Asc, "base hex\n//" + comment + "\n1.0 1 123 Rx d 0\n"),
              std::vector<std::string>{"1000000 1 123 len=0"});
    // The blank line still counts as read over, and the frame after it must be found. The next
    // check puts one other character after the same blanks, which makes the line too long to
    // accept.
    EXPECT_EQ(readText(LogFormat::Candump, std::string(3 * kMaxLogLine, ' ') + "\n(1.0) can0 123#\n"),
              std::vector<std::string>{"1000000 can0 123 len=0"});
    EXPECT_NE(errorOf([] { readText(LogFormat::Candump, std::string(3 * kMaxLogLine, ' ') + "x\n"); }), "");
}

// Gives each test a directory of its own and a database. GoogleTest builds a new fixture object
// for each test, so no file or state passes from one to the next.
class TextLogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("qorvend-text-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
    }
    // Removes the directory with all files in it, so tests need not delete what they write.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps line ends and byte order marks as given on all platforms. The stream is a
    // temporary that closes at the end of its statement, so the file is complete before its path
    // is returned. A second call with the same name replaces the content.
    std::string write(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path dir_;
    const Database db_ = makeDefaultDatabase();
};

// One interface that names no network: the fallback network, with a note,
// whether the log is read whole, in halves or checked for a stream.
TEST_F(TextLogFiles, OneUnnamedInterfaceReplaysOnTheFallbackNetwork) {
    std::string log;
    // Counting from 100000 keeps six digits in the fraction, so the times rise by one microsecond,
    // from 1.100000 to 1.119999.
    for (int i = 0; i < 20000; ++i) log += "(1." + std::to_string(100000 + i) + ") bus7 123#01\n";
    const std::string path = write("one.log", log);
    // The log is about 460 kB: a limit of 32 MiB lets it be read into memory, and a limit of 0
    // forces the stream. Both ways must give the same frames and the same note.
    for (std::uintmax_t inMemoryUpTo : {std::uintmax_t{32} << 20, std::uintmax_t{0}}) {
        LogWarnings warnings;
        const auto source = openReplay(path, db_, {}, inMemoryUpTo, &warnings, "MS CAN");
        ASSERT_EQ(source->total(), 20000u);
        ReplayFrame frame;
        size_t onMs = 0;
        while (source->nextFrames(&frame, 1) == 1) onMs += frame.network == 1 ? 1 : 0;
        // Network 1 is the one the fallback "MS CAN" names in the default database.
        EXPECT_EQ(onMs, 20000u);
        // Exactly one note is expected for 20000 frames, however many parts the log was read in.
        EXPECT_EQ(warnings, std::vector<std::string>{path + ": every frame comes from interface \"bus7\", which names "
                                                            "no network: replayed on MS CAN (use --map bus7=NETWORK "
                                                            "for another)"});
    }
    // Without a fallback, and beside a named interface, it is refused as before.
    EXPECT_EQ(errorOf([&] { openReplay(path, db_, {}); }),
              path + ":1: interface \"bus7\" names no network (use --map bus7=NETWORK)");
    // The second line names a known network, so the fallback no longer applies, and the error
    // points at the first line.
    const std::string mixed = write("mixed.log", "(1.0) bus7 123#01\n(2.0) can0 123#01\n");
    EXPECT_EQ(errorOf([&] { openReplay(mixed, db_, {}, std::uintmax_t{32} << 20, nullptr, "HS CAN"); }),
              mixed + ":1: interface \"bus7\" names no network (use --map bus7=NETWORK)");
    const std::string two = write("two.log", "(1.0) bus7 123#01\n(2.0) bus8 123#01\n(3.0) bus9 123#01\n");
    // Several unnamed interfaces are reported together, in the order they appear, with a --map
    // option for each, so one attempt tells the user all that is needed.
    EXPECT_EQ(errorOf([&] { openReplay(two, db_, {}, std::uintmax_t{32} << 20, nullptr, "HS CAN"); }),
              two + ":1: interfaces \"bus7\", \"bus8\", \"bus9\" name no network: give each its network "
                    "(--map bus7=NETWORK --map bus8=NETWORK --map bus9=NETWORK)");
}

// A byte order mark before a log file read in parts (halves on two threads,
// or a stream of segments): only the part at the file's start reads it over.
TEST_F(TextLogFiles, AByteOrderMarkBeforeALogReadInParts) {
    std::string log = "\xEF\xBB\xBF";
    // The first digit of the data byte is the last digit of the frame's number, so a lost, doubled
    // or swapped frame where two parts meet shows up.
    for (int i = 0; i < 20000; ++i) log += "(1." + std::to_string(100000 + i) + ") can0 123#" + std::to_string(i % 10) + "0\n";
    const std::string path = write("bom.log", log);
    for (std::uintmax_t inMemoryUpTo : {std::uintmax_t{32} << 20, std::uintmax_t{0}}) {
        const auto source = openReplay(path, db_, {}, inMemoryUpTo);
        ASSERT_EQ(source->total(), 20000u);
        ReplayFrame frame;
        size_t frames = 0;
        while (source->nextFrames(&frame, 1) == 1) {
            if (frames == 0) {
                // The first frame is the one right after the mark; its time of 1.100000 s must be
                // read whole.
                EXPECT_EQ(frame.timestampUs, 1'100'000);
            }
            // Frame 7 was written as "70", which is 7 shifted up by four bits.
            EXPECT_EQ(frame.data[0], (frames % 10) << 4);
            ++frames;
        }
        // total() is known before the frames are read; this checks that as many really come.
        EXPECT_EQ(frames, 20000u);
    }
}

TEST_F(TextLogFiles, DirectoriesAreRefusedAndEmptyLogsWarned) {
    // A directory can be given where a file is expected, and each of the three loaders must say so
    // in its own words, with the path first.
    EXPECT_EQ(errorOf([&] { openReplay(dir_.string(), db_, {}); }), dir_.string() + ": is a directory, not a log file");
    EXPECT_EQ(errorOf([&] { ValueStore().load(dir_.string()); }), dir_.string() + ": is a directory, not a values file");
    EXPECT_EQ(errorOf([&] { makeDbcDatabase(dir_.string(), 0); }), dir_.string() + ": is a directory, not a DBC file");
    // Four ways to have no frames: no bytes at all, blanks only, and the headers of an ASC and of
    // a TRC log with nothing after them. Each is a warning and an empty replay, not an error.
    for (const char* text : {"", "\n  \n", "date Mon\nbase hex\n", ";$FILEVERSION=2.1\n"}) {
        const std::string path = write("empty.log", text);
        LogWarnings warnings;
        EXPECT_EQ(openReplay(path, db_, {}, std::uintmax_t{32} << 20, &warnings)->total(), 0u);
        EXPECT_EQ(warnings, std::vector<std::string>{path + ": the log has no frames"}) << text;
    }
}

}  // namespace
}  // namespace qvhost
