// Replay logs in ASC and BLF, and telling the formats apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "database/database.h"
#include "database/input_error.h"
#include "input_error_of.h"
#include "logs/asc.h"
#include "logs/blf.h"
#include "logs/detect.h"
#include "logs/trc.h"
#include "measurement/measurement.h"
#include "replay/replay_input.h"
#include "replay/replay_stream.h"
#include "snprintf_writers.h"
#include "writer_frames.h"

namespace qvhost {
namespace {

// A frame as a reader handed it out, in one line: easy to compare and print.
std::string describe(const FrameView& f) {
    char head[128];
    std::snprintf(head, sizeof head, "%lld ch%d %s%X%s%s%s%s len=%u", static_cast<long long>(f.timestampUs), f.channel,
                  f.errorFrame ? "error " : "", static_cast<unsigned>(f.id), f.extended ? "x" : "",
                  f.remote ? " remote" : "", f.fd ? " fd" : "", f.fd && f.fdFlags != 0 ? std::to_string(f.fdFlags).c_str() : "",
                  static_cast<unsigned>(f.length));
    std::string text = head;
    if (!f.remote && !f.errorFrame) {
        text += " data=";
        for (unsigned i = 0; i < f.length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", f.data[i]);
            text += hex;
        }
    }
    return text;
}

std::vector<std::string> readAscText(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> frames;
    readAsc(in, "in.asc", [&](const FrameView& f) {
        EXPECT_EQ(f.iface, std::to_string(f.channel));
        frames.push_back(describe(f));
    });
    return frames;
}

// What python-can's writer produces, and the other forms its reader takes.
TEST(AscLog, ReadsFramesRemoteRequestsErrorFramesAndFd) {
    const auto frames = readAscText(
        "date Mon Dec 16 06:32:04.123 am 2026\n"
        "base hex  timestamps absolute\n"
        "internal events logged\n"
        "// version 9.0.0\n"
        "Begin Triggerblock Mon Dec 16 06:32:04.123 am 2026\n"
        "   0.000000 Start of measurement\n"
        "   0.001000 1  123             Rx   d 2 01 AB\n"
        "   0.002000 2  18FEF1FEx       Tx   d 8 00 01 02 03 04 05 06 07  Length = 231000 BitCount = 119 ID = 419361278x\n"
        "   0.003000 1  7FF             Rx   r\n"
        "   0.003500 1  100             Rx   r 4\n"
        "   0.004000 1  ErrorFrame\n"
        "   0.005000 CANFD   1 Rx        1A1  Engine                           1 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B   130000  130 3000 0 0 0 0 0\n"
        "   0.006000 CANFD   3 Tx   1FFFFFFFx                                   0 1 f 64 " +
        [] {
            std::string bytes;
            for (int i = 0; i < 64; ++i) bytes += "FF ";
            return bytes;
        }() +
        "       0    0     1000        0        0        0        0        0\n"
        "   0.006500 CANFD   1 Rx        123                                   0 0 8 8 01 02 03 04 05 06 07 08 0 0 1000 0 0 0 0 0\n"
        "   0.007000 CANFD   2 Rx ErrorFrame ef 0 0 0 0\n"
        "   0.008000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
        "   0.009000 1  123             Rx   d 9 01 02 03 04 05 06 07 08\n"
        "End TriggerBlock\n");
    const std::vector<std::string> expected = {
        "1000 ch1 123 len=2 data=01AB",
        "2000 ch2 18FEF1FEx len=8 data=0001020304050607",
        "3000 ch1 7FF remote len=0",
        "3500 ch1 100 remote len=0",
        "4000 ch1 error 0 len=0",
        "5000 ch1 1A1 fd1 len=12 data=000102030405060708090A0B",
        "6000 ch3 1FFFFFFFx fd2 len=64 data=" + std::string(128, 'F'),
        "6500 ch1 123 fd len=8 data=0102030405060708",
        "7000 ch2 error 0 len=0",
        "9000 ch1 123 len=8 data=0102030405060708",  // length code 9 on classic CAN: 8 bytes
    };
    EXPECT_EQ(frames, expected);
}

TEST(AscLog, ReadsDecimalNumbersAndRelativeTimestamps) {
    const auto frames = readAscText(
        "base dec timestamps relative\n"
        "   1.000000 1  291             Rx   d 2 1 171\n"
        "   0.250000 1  Statistic: D 0 R 0\n"
        "   0.000001 1  419361278x      Rx   d 1 255\n"
        "   0.100000 CANFD 1 Rx 291 0 0 9 12 0 1 2 3 4 5 6 7 8 9 10 11\n");
    const std::vector<std::string> expected = {
        "1000000 ch1 123 len=2 data=01AB",
        "1250001 ch1 18FEF1FEx len=1 data=FF",
        "1350001 ch1 123 fd len=12 data=000102030405060708090A0B",
    };
    EXPECT_EQ(frames, expected);
}

// The usual frame line is read by a quick path; every other spelling of it
// by the general one. Both must read a line alike.
TEST(AscLog, EverySpellingOfAFrameLineReadsAlike) {
    struct Case {
        const char* line;
        const char* frame;
    };
    const Case cases[] = {
        {"   1.000001 1  123             Rx   d 2 01 AB", "1000001 ch1 123 len=2 data=01AB"},
        {"1.000001\t1\t123\tRx\td\t2\t01\tAB", "1000001 ch1 123 len=2 data=01AB"},
        {"1.5 12 1fffffffX tx D 1 ff", "1500000 ch12 1FFFFFFFx len=1 data=FF"},
        {"1.0000015 1 123 Rx d 0", "1000002 ch1 123 len=0 data="},            // rounded to the microsecond
        {"1.0000014 1 123 Rx d 0 trailing words", "1000001 ch1 123 len=0 data="},
        {"1.0 1 000000123 Rx d 1 01", "1000000 ch1 123 len=1 data=01"},        // nine digits
        {"1.0 1 123 Rx d 1 5", "1000000 ch1 123 len=1 data=05"},               // one digit
        {"1.0 1 123 Rx d 01 05", "1000000 ch1 123 len=1 data=05"},             // a length of two digits
        {"1.0 1 123 Rx d F 01 02 03 04 05 06 07 08", "1000000 ch1 123 len=8 data=0102030405060708"},
        {"1.0 1 123 Rx remote", "1000000 ch1 123 remote len=0"},
        {"1.0 1 7FF Rx d 8 01 02 03 04 05 06 07 08 Length = 1 BitCount = 2 ID = 2047",
         "1000000 ch1 7FF len=8 data=0102030405060708"},
        {"999999999999.999999 9999 0 Rx d 0", "999999999999999999 ch9999 0 len=0 data="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAscText(std::string("base hex\n") + c.line + "\n"), std::vector<std::string>{c.frame}) << c.line;
    }
    // Lines that are no frame, and relative timestamps in base hex.
    EXPECT_EQ(readAscText("base hex timestamps relative\n"
                          " 1.0 1 Statistic: D 0\n"
                          " 0.5 1 123 Rx d 1 01\n"
                          " 0.25 1 123 Xx d 1 01\n"
                          " 0.125 1 J1939TP FEF1p 6 Rx d 1 01\n"
                          " 1.0 1 124 Rx d 1 02\n"),
              (std::vector<std::string>{"1500000 ch1 123 len=1 data=01", "2875000 ch1 124 len=1 data=02"}));
    // Numbers too long for their field: a time of 13 digits makes no frame line.
    EXPECT_EQ(readAscText("base hex\n33333333333333333333.0 1 123 Rx d 0\n"), std::vector<std::string>{});
    // What the quick path turns down because it does not parse is refused as before.
    for (const char* line : {"1.0 1 123 Rx d 1 01AB", "1.0 1 1234 Rx d 1 01", "1.0 1 123 Rx d 2 01",
                             "1.0 15555585555 123 Rx d 0"}) {
        EXPECT_THROW(readAscText(std::string("base hex\n") + line + "\n"), InputError) << line;
    }
}

TEST(AscLog, RefusesFrameLinesThatDoNotParseNamingTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"base hex\n 1.0 1 123 Rx d 2 01 XY\n", "in.asc:2: expected a data byte (hexadecimal, at most 255), found \"XY\""},
        {" 1.0 1 123 Rx d 4 01 02\n", "in.asc:1: expected a data byte, found the end of the line"},
        {" 1.0 1 800 Rx d 1 01\n", "in.asc:1: expected an identifier (hexadecimal, at most 7FF without 'x'), found \"800\""},
        {" 1.0 1 123 Rx q 1 01\n", "in.asc:1: expected d (data) or r (remote request), found \"q\""},
        {" 1.0 CANFD 1 Rx 123 0 0 9 11 00\n", "in.asc:1: length code 9 stands for 12 bytes, the line has 11"},
        {" 1.0 CANFD 1 Rx 123 0 2 8 8 00\n", "in.asc:1: expected bit rate switch and error state indicator (0 or 1)"},
        {"base octal\n", "in.asc:1: expected \"base hex\" or \"base dec\""},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf([&] { readAscText(c.text); });
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

// Channels of one to four digits: the widths of the channel columns.
constexpr int kChannels[] = {1, 2, 9, 10, 12, 100, 1000};

TEST(AscWriter, AppendsWhatTheSnprintfWriterWroteAndErrorFramesAsPythonCanDoes) {
    const std::vector<Frame> frames = writerFrames();
    std::string out = "kept\n";
    std::string expected = out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (f.errorFrame) continue;
        const int channel = kChannels[i % std::size(kChannels)];
        const bool transmitted = i % 2 == 1;
        const double seconds = static_cast<double>(f.timestampUs) / 1e6;
        const std::string line = snprintfAscFrame(f, seconds, channel, transmitted);
        appendAscFrame(out, viewOf(f), f.timestampUs, channel, transmitted);
        expected += line;
        EXPECT_EQ(formatAscFrame(f, seconds, channel, transmitted), line);
    }
    EXPECT_EQ(out, expected);

    // "TIME CHANNEL  ErrorFrame", whatever the frame holds and whichever way it went.
    struct ErrorCase {
        int64_t offsetUs;
        int channel;
        bool transmitted;
        const char* line;
    };
    const ErrorCase errors[] = {
        {4000, 1, false, "   0.004000 1  ErrorFrame\n"},
        {1'500'000, 12, true, "   1.500000 12  ErrorFrame\n"},
        {-1, 2, false, "  -0.000001 2  ErrorFrame\n"},
        {123'456'789'012'345, 3, false, "123456789.012345 3  ErrorFrame\n"},
    };
    for (const Frame& f : frames) {
        if (!f.errorFrame) continue;
        for (const ErrorCase& c : errors) {
            std::string line;
            appendAscFrame(line, viewOf(f), c.offsetUs, c.channel, c.transmitted);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(formatAscFrame(f, static_cast<double>(c.offsetUs) / 1e6, c.channel, c.transmitted), c.line);
        }
    }
}

// The time is "%11.6f" of the seconds as a double: the same text, digit for
// digit, at every microsecond near the carries and at random ones up to 2^33
// seconds either side of zero.
TEST(AscWriter, EveryTimePrintsAsPrintfPrintsItsSeconds) {
    std::vector<int64_t> times;
    for (int64_t us = -2000; us < 200'000; ++us) times.push_back(us);
    for (int64_t power = 10; power <= 1'000'000'000'000'000; power *= 10) {
        for (int64_t d = -300; d <= 300; ++d) times.push_back(power + d);
    }
    std::mt19937_64 random(20261218);
    const int64_t limit = (int64_t{1} << 33) * 1'000'000 - 1;
    std::uniform_int_distribution<int64_t> anywhere(-limit, limit);
    for (int i = 0; i < 20000; ++i) times.push_back(anywhere(random));
    Frame f;
    f.id = 0x123;
    f.data = {0xAB};
    const FrameView view = viewOf(f);
    std::string line;
    for (int64_t us : times) {
        line.clear();
        appendAscFrame(line, view, us, 1, false);
        ASSERT_EQ(line, snprintfAscFrame(f, static_cast<double>(us) / 1e6, 1, false)) << us;
    }
}

// What the reader gives back of a frame the writer wrote at offsetUs.
FrameView ascReadBack(const Frame& f, int64_t offsetUs, int channel, bool transmitted) {
    FrameView v = viewOf(f);
    v.timestampUs = offsetUs;
    v.channel = channel;
    v.transmitted = transmitted;
    if (f.errorFrame) {
        v = FrameView{};  // only the time and the channel: received, as python-can reads it
        v.timestampUs = offsetUs;
        v.channel = channel;
        v.errorFrame = true;
    }
    if (f.remote) v.length = 0;                 // "r": no length
    if (f.fd && f.data.empty()) v.remote = true;  // no bytes: a remote request, as python-can reads it
    return v;
}

std::string withDirection(const FrameView& f) {
    std::string text = describe(f) + (f.transmitted ? " Tx" : " Rx");
    if (f.errorFrame && f.length > 0) {
        text += " error data=";
        for (unsigned i = 0; i < f.length; ++i) text += printed("%02X", f.data[i]);
    }
    return text;
}

TEST(AscWriter, FramesReadBackWithTheirDirectionAndErrorFramesOnTheirChannel) {
    std::string log = formatAscHeader(1'797'400'000'123'456);
    std::vector<std::string> expected;
    const std::vector<Frame> frames = writerFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (!onTheBus(f) || f.timestampUs < 0) continue;
        const int channel = kChannels[i % std::size(kChannels)];
        const bool transmitted = i % 3 != 0;
        appendAscFrame(log, viewOf(f), f.timestampUs, channel, transmitted);
        expected.push_back(withDirection(ascReadBack(f, f.timestampUs, channel, transmitted)));
    }
    log += formatAscFooter();
    for (bool quickPath : {true, false}) {
        std::istringstream in(log);
        std::vector<std::string> got;
        LogWarnings warnings;
        readAsc(
            in, "out.asc", [&](const FrameView& f) { got.push_back(withDirection(f)); }, quickPath, &warnings);
        EXPECT_EQ(got, expected) << (quickPath ? "quick path" : "general path");
        EXPECT_EQ(warnings, LogWarnings{});
    }
}

TEST(LogFormat, IsTakenFromTheContent) {
    struct Case {
        std::string content;
        const char* name;
        int format;  // LogFormat, or -1 for "not a log"
    };
    const Case cases[] = {
        {"(1.000000) can0 123#00\n", "x.asc", static_cast<int>(LogFormat::Candump)},
        {"\n\n(1.000000) can0 123#00\n", "x", static_cast<int>(LogFormat::Candump)},
        {"date Mon Dec 16 06:32:04.123 am 2026\n", "x.log", static_cast<int>(LogFormat::Asc)},
        {"BASE HEX\n", "x", static_cast<int>(LogFormat::Asc)},
        {"   0.001000 1  123 Rx d 1 00\n", "x", static_cast<int>(LogFormat::Asc)},
        {"   0.001000 CANFD 1 Rx 123 0 0 1 1 00\n", "x", static_cast<int>(LogFormat::Asc)},
        {std::string("LOGG\x90\0\0\0", 8), "x.log", static_cast<int>(LogFormat::Blf)},
        {"", "x.log", static_cast<int>(LogFormat::Candump)},  // empty: no frames whatever the format
        {"Timestamp;Id;Data\n", "x.asc", -1},  // the name's suffix does not make a log
        {"LOGX", "x.BLF", -1},
        {"Timestamp;Id;Data\n", "x.log", -1},
        {std::string("\x00\xff\xfe garbage\n", 12), "x.log", -1},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.content);
        try {
            EXPECT_EQ(static_cast<int>(detectLogFormat(in, c.name)), c.format) << c.content;
            EXPECT_EQ(in.tellg(), 0) << "the stream is back at its start";
        } catch (const InputError& e) {
            EXPECT_EQ(c.format, -1) << e.what();
            EXPECT_EQ(std::string(e.what()), std::string(c.name) + ": not a candump, ASC, BLF or TRC log");
        }
    }
}

// The contents of a temporary FILE, which it closes.
std::string contentsOf(std::FILE* f) {
    std::rewind(f);
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// A BLF file in memory, through a temporary FILE.
std::string writeBlf(const std::vector<Frame>& frames, const std::vector<int>& channels) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return {};
    BlfWriter writer(f);
    for (size_t i = 0; i < frames.size(); ++i) writer.write(frames[i], channels[i], i % 2 == 0);
    EXPECT_TRUE(writer.finish());
    return contentsOf(f);
}

std::vector<std::string> readBlfBytes(const std::string& bytes, LogWarnings* warnings = nullptr) {
    std::istringstream in(bytes);
    std::vector<std::string> frames;
    readBlf(
        in, "in.blf",
        [&](const FrameView& f) {
            EXPECT_EQ(f.iface, std::to_string(f.channel));
            frames.push_back(describe(f));
        },
        warnings);
    return frames;
}

Frame makeFrame(int64_t us, uint32_t id, bool extended, std::vector<uint8_t> data, bool fd = false, uint8_t fdFlags = 0,
                bool remote = false) {
    Frame f;
    f.timestampUs = us;
    f.id = id;
    f.extended = extended;
    f.data = std::move(data);
    f.fd = fd;
    f.fdFlags = fdFlags;
    f.remote = remote;
    return f;
}

// Timestamps come back to the microsecond: the header keeps the start to
// the millisecond, the objects count nanoseconds from there.
TEST(BlfLog, WhatTheWriterWritesReadsBackToTheMicrosecond) {
    const int64_t start = 1'797'400'000'123'456;
    std::vector<uint8_t> sixtyFour(64);
    for (size_t i = 0; i < sixtyFour.size(); ++i) sixtyFour[i] = static_cast<uint8_t>(i);
    const std::vector<Frame> frames = {
        makeFrame(start, 0x123, false, {1, 0xAB}),
        makeFrame(start + 1, 0x18FEF1FE, true, {0, 1, 2, 3, 4, 5, 6, 7}),
        makeFrame(start + 999'999, 0x7FF, false, {}),
        makeFrame(start + 1'000'000, 0x1A1, false, {9, 8, 7}, true, 1),
        makeFrame(start + 3'600'000'000, 0x1FFFFFFF, true, sixtyFour, true, 3),
        makeFrame(start + 3'600'000'001, 0x100, false, {}, false, 0, true),
    };
    const std::string bytes = writeBlf(frames, {1, 2, 1, 3, 1, 1});
    ASSERT_EQ(bytes.compare(0, 4, "LOGG"), 0);
    std::string all64;
    for (int i = 0; i < 64; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", i);
        all64 += hex;
    }
    const std::vector<std::string> expected = {
        "1797400000123456 ch1 123 len=2 data=01AB",
        "1797400000123457 ch2 18FEF1FEx len=8 data=0001020304050607",
        "1797400001123455 ch1 7FF len=0 data=",
        "1797400001123456 ch3 1A1 fd1 len=3 data=090807",
        "1797403600123456 ch1 1FFFFFFFx fd3 len=64 data=" + all64,
        "1797403600123457 ch1 100 remote len=0",
    };
    EXPECT_EQ(readBlfBytes(bytes), expected);
}

// Every kind of frame, both ways, and error frames as CAN error frame objects
// with their identifier, bytes and channel (read as received: the object
// has no direction peers read).
TEST(BlfLog, TheWriterKeepsTheDirectionAndWritesErrorFrameObjects) {
    const int64_t start = 1'797'400'000'123'456;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    BlfWriter writer(file);
    std::vector<std::string> expected;
    const std::vector<Frame> frames = writerFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        FrameView v = viewOf(frames[i]);
        if (!onTheBus(frames[i])) continue;
        v.timestampUs = start + static_cast<int64_t>(i) * 137;
        v.channel = kChannels[i % std::size(kChannels)];
        v.transmitted = i % 3 != 0;
        writer.write(v, v.channel, v.transmitted);
        if (v.remote) v.length = 0;
        if (v.errorFrame) v.transmitted = false;
        expected.push_back(withDirection(v));
    }
    ASSERT_TRUE(writer.finish());
    const std::string bytes = contentsOf(file);
    std::istringstream in(bytes);
    std::vector<std::string> got;
    readBlf(in, "out.blf", [&](const FrameView& f) { got.push_back(withDirection(f)); });
    EXPECT_EQ(got, expected);
}

// python-can, the peer: its readers take the ASC, BLF and TRC logs our
// writers write, each frame with its direction and error frames as error
// frames, wherever python-can reads them (its ASC and BLF readers give an
// error frame no direction, its TRC reader takes the data frames only).
class PythonCanPeer : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qorvend-writers-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // What python-can reads of each log, a line per message; false when
    // Debian's python3 with python-can is not there.
    bool readWithPythonCan([[maybe_unused]] std::vector<std::string>& lines) {
#if defined(_WIN32)
        return false;
#else
        if (!std::filesystem::exists("/usr/bin/python3")) return false;
        std::ofstream(dir_ / "read.py") << R"(import os, sys
try:
    import can
except ImportError:
    sys.exit(77)
for suffix, reader in (("asc", can.ASCReader), ("blf", can.BLFReader), ("trc", can.TRCReader)):
    for m in reader(os.path.join(sys.argv[1], "out." + suffix)):
        print(suffix, "Rx" if m.is_rx else "Tx", "error" if m.is_error_frame else "frame", m.channel,
              "%X" % m.arbitration_id, "x" if m.is_extended_id else "s", "fd" if m.is_fd else "cc",
              int(m.bitrate_switch), int(m.error_state_indicator), "remote" if m.is_remote_frame else "data",
              bytes(m.data).hex().upper() or "-")
)";
        const std::string command = "/usr/bin/python3 '" + (dir_ / "read.py").string() + "' '" + dir_.string() +
                                    "' > '" + (dir_ / "read.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return false;
        std::ifstream in(dir_ / "read.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return true;
#endif
    }

    std::filesystem::path dir_;
};

std::string hexOf(const Frame& f) {
    std::string text;
    for (uint8_t b : f.data) text += printed("%02X", b);
    return text.empty() ? "-" : text;
}

TEST_F(PythonCanPeer, ReadsOurLogsWithTheDirectionAndTheErrorFrames) {
    std::string asc = formatAscHeader(1'797'400'000'123'456);
    std::string trc = formatTrcHeader(1'797'400'000'123'456);
    std::FILE* blfFile = std::fopen((dir_ / "out.blf").string().c_str(), "wb+");
    ASSERT_NE(blfFile, nullptr);
    BlfWriter blf(blfFile);
    std::vector<std::string> ascExpected, blfExpected, trcExpected;
    const std::vector<Frame> frames = writerFrames();
    uint64_t number = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (!onTheBus(f)) continue;
        const int channel = 1 + static_cast<int>(i % 4);
        const bool transmitted = i % 3 != 0;
        const int64_t offsetUs = static_cast<int64_t>(i) * 1'001;
        FrameView v = viewOf(f);
        v.timestampUs = 1'797'400'000'123'456 + offsetUs;
        appendAscFrame(asc, v, offsetUs, channel, transmitted);
        blf.write(v, channel, transmitted);
        appendTrcFrame(trc, ++number, offsetUs, channel, v, transmitted);

        // python-can counts ASC and BLF channels from 0, TRC buses from 1.
        const std::string direction = transmitted ? "Tx" : "Rx";
        const std::string id = printed("%X", static_cast<unsigned>(f.id));
        const std::string ext = f.extended ? "x" : "s";
        const std::string bytes = f.remote ? "-" : hexOf(f);
        const std::string fd = f.fd ? printed("fd %d %d", f.fdFlags & 1, (f.fdFlags >> 1) & 1) : "cc 0 0";
        const std::string remote = f.remote ? "remote" : "data";
        if (f.errorFrame) {
            // No direction in either: python-can's default, received; its ASC reader gives no identifier.
            ascExpected.push_back(printed("asc Rx error %d 0 x cc 0 0 data -", channel - 1));
            blfExpected.push_back(printed("blf Rx error %d ", channel - 1) + id + " " + ext + " cc 0 0 data " +
                                  hexOf(f));
            continue;
        }
        // An ASC FD line without bytes python-can reads as a remote request.
        ascExpected.push_back("asc " + direction + " frame " + std::to_string(channel - 1) + " " + id + " " + ext +
                              " " + fd + " " + (f.fd && f.data.empty() ? "remote" : remote) + " " + bytes);
        blfExpected.push_back("blf " + direction + " frame " + std::to_string(channel - 1) + " " + id + " " + ext +
                              " " + fd + " " + remote + " " + bytes);
        if (!f.fd && !f.remote) {
            trcExpected.push_back("trc " + direction + " frame " + std::to_string(channel) + " " + id + " " + ext +
                                  " cc 0 0 data " + bytes);
        }
    }
    asc += formatAscFooter();
    ASSERT_TRUE(blf.finish());
    std::fclose(blfFile);
    std::ofstream(dir_ / "out.asc", std::ios::binary) << asc;
    std::ofstream(dir_ / "out.trc", std::ios::binary) << trc;

    std::vector<std::string> lines;
    if (!readWithPythonCan(lines)) GTEST_SKIP() << "Debian's python3 with python-can is not installed";
    std::vector<std::string> expected = ascExpected;
    expected.insert(expected.end(), blfExpected.begin(), blfExpected.end());
    expected.insert(expected.end(), trcExpected.begin(), trcExpected.end());
    EXPECT_EQ(lines, expected);
}

// More frames than one container holds (and than one batch of containers
// inflated together): objects run on into the next container.
TEST(BlfLog, ObjectsRunAcrossContainers) {
    std::vector<Frame> frames;
    std::vector<int> channels;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> data(static_cast<size_t>(i % 65 > 8 ? 64 : i % 9), static_cast<uint8_t>(i));
        frames.push_back(makeFrame(1'000'000'000 + i * 137, static_cast<uint32_t>(i), true, data, data.size() > 8));
        channels.push_back(1 + i % 4);
    }
    const std::string bytes = writeBlf(frames, channels);
    size_t containers = 0;
    for (size_t at = bytes.find("LOBJ"); at != std::string::npos; at = bytes.find("LOBJ", at + 4)) ++containers;
    EXPECT_GT(containers, 8u);  // compressed; "LOBJ" inside them is unlikely to survive
    std::vector<std::string> got = readBlfBytes(bytes);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i += 97) {
        FrameView v;
        v.timestampUs = frames[i].timestampUs;
        v.channel = channels[i];
        v.id = frames[i].id;
        v.extended = true;
        v.fd = frames[i].fd;
        v.length = static_cast<uint8_t>(frames[i].data.size());
        if (!frames[i].data.empty()) std::memcpy(v.data, frames[i].data.data(), frames[i].data.size());
        EXPECT_EQ(got[i], describe(v));
    }
}

// Little-endian fields and objects as BLF writers lay them out.
void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::string blfObject(uint32_t type, int version, uint32_t timeFlags, uint64_t time, const std::string& body) {
    std::string o = "LOBJ";
    const size_t header = version == 1 ? 32 : 40;
    putLe(o, header, 2);
    putLe(o, static_cast<uint64_t>(version), 2);
    putLe(o, header + body.size(), 4);
    putLe(o, type, 4);
    putLe(o, timeFlags, 4);
    putLe(o, 0, 4);
    putLe(o, time, 8);
    if (version == 2) putLe(o, 0, 8);
    o += body;
    o.append((header + body.size()) % 4, '\0');
    return o;
}
// A log whose objects are stored as they are, in containers of the given
// parts. Its start: 2026-12-16 06:32:04.123 local time.
// The header declares the file's size and its objects' count when they
// are given (as writers do once they finish).
std::string blfFile(const std::vector<std::string>& containers, uint64_t declaredSize = 0,
                    uint32_t declaredObjects = 0) {
    std::string file = "LOGG";
    putLe(file, 144, 4);
    file.append(8, '\0');
    putLe(file, declaredSize, 8);
    putLe(file, 0, 8);
    putLe(file, declaredObjects, 4);
    file.append(4, '\0');
    for (uint64_t v : {2026, 12, 3, 16, 6, 32, 4, 123}) putLe(file, v, 2);
    file.append(144 - file.size(), '\0');
    for (const std::string& inner : containers) {
        std::string container = "LOBJ";
        putLe(container, 16, 2);
        putLe(container, 1, 2);
        putLe(container, 32 + inner.size(), 4);
        putLe(container, 10, 4);
        putLe(container, 0, 2);  // stored as it is
        container.append(6, '\0');
        putLe(container, inner.size(), 4);
        container.append(4, '\0');
        file += container + inner + std::string((32 + inner.size()) % 4, '\0');
    }
    return file;
}
int64_t blfFileStartUs() {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 16;
    tm.tm_hour = 6;
    tm.tm_min = 32;
    tm.tm_sec = 4;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1'000'000 + 123'000;
}

// Objects of several layouts and one unknown object, and what reads of them.
struct OtherLayouts {
    std::string objects;
    std::vector<std::string> frames;
    std::vector<size_t> ends;  // where each object ends, padding included
};
OtherLayouts otherLayouts(size_t unknownBytes) {
    std::string message2;  // channel 2, remote bit clear, dlc 3, extended 0x1234
    putLe(message2, 2, 2);
    putLe(message2, 0, 1);
    putLe(message2, 3, 1);
    putLe(message2, 0x80001234u, 4);
    message2 += std::string("\x11\x22\x33\0\0\0\0\0", 8);
    putLe(message2, 0, 4);  // the second type's frame length and bit count
    putLe(message2, 0, 4);
    std::string fd64;  // channel 1, dlc 9 (12 bytes), BRS, then the data
    putLe(fd64, 1, 1);
    putLe(fd64, 9, 1);
    putLe(fd64, 12, 1);
    putLe(fd64, 0, 1);
    putLe(fd64, 0x321, 4);
    putLe(fd64, 0, 4);
    putLe(fd64, 0x1000 | 0x2000, 4);
    fd64.append(40 - fd64.size(), '\0');
    for (int i = 0; i < 12; ++i) fd64 += static_cast<char>(0xA0 + i);
    std::string error;  // channel 1, identifier 0x80 (the error class as candump knows it)
    putLe(error, 1, 2);
    error.append(14, '\0');
    putLe(error, 0x80, 4);
    error.append(12, '\0');
    // The unknown object's bytes look like objects: a reader must go by sizes.
    std::string unknown;
    while (unknown.size() < unknownBytes) unknown += "LOBJ";
    unknown.resize(unknownBytes);
    const int64_t start = blfFileStartUs();
    OtherLayouts layouts;
    for (const std::string& object : {blfObject(86, 2, 1, 12345, message2), blfObject(999, 1, 2, 0, unknown),
                                      blfObject(101, 1, 2, 2'000'000'499, fd64),
                                      blfObject(73, 1, 2, 2'000'000'500, error)}) {
        layouts.objects += object;
        layouts.ends.push_back(layouts.objects.size());
    }
    layouts.frames = {std::to_string(start + 123450) + " ch2 1234x len=3 data=112233",
                      std::to_string(start + 2'000'000) + " ch1 321 fd1 len=12 data=A0A1A2A3A4A5A6A7A8A9AAAB",
                      std::to_string(start + 2'000'001) + " ch1 error 80 len=0"};
    return layouts;
}

// Objects as other writers lay them out: version 2 headers, times in units
// of 10 us, the second CAN message type, the 64-byte FD message and error
// frames, and an object this reader does not know, in an uncompressed container.
TEST(BlfLog, ReadsOtherObjectLayouts) {
    const OtherLayouts layouts = otherLayouts(3);
    LogWarnings warnings;
    EXPECT_EQ(readBlfBytes(blfFile({layouts.objects}), &warnings), layouts.frames);
    EXPECT_EQ(warnings, (LogWarnings{"in.blf: byte 144: 1 object that is no CAN frame stepped over (the first: "
                                     "type 999, 64 bytes into the container)"}));
}

// Containers end wherever the writer's buffer was full: an object may start
// in one and end in the next, or run over a whole container, from its first
// byte to its last (here the unknown object of 1000 bytes).
TEST(BlfLog, AnObjectMayRunOnIntoLaterContainersAtAnyByte) {
    const OtherLayouts layouts = otherLayouts(1000);
    const std::string& all = layouts.objects;
    // Every byte near the start of an object (its header, the padding
    // before it), and steps through the long object.
    std::set<size_t> cuts;
    std::vector<size_t> starts = layouts.ends;
    starts.insert(starts.begin(), 0);
    for (size_t start : starts) {
        for (size_t cut = start >= 40 ? start - 40 : 0; cut <= start + 40 && cut <= all.size(); ++cut) cuts.insert(cut);
    }
    for (size_t cut = 0; cut <= all.size(); cut += 29) cuts.insert(cut);
    for (size_t cut : cuts) {
        EXPECT_EQ(readBlfBytes(blfFile({all.substr(0, cut), all.substr(cut)})), layouts.frames) << "cut at " << cut;
        if (cut % 3 != 0) continue;
        for (size_t width : {size_t{1}, size_t{300}}) {
            const size_t second = std::min(cut + width, all.size());
            EXPECT_EQ(readBlfBytes(blfFile({all.substr(0, cut), all.substr(cut, second - cut), all.substr(second)})),
                      layouts.frames)
                << "cuts at " << cut << " and " << second;
        }
    }
    // An object cut off by the last container: the frames before it are
    // read, and a warning says where the rest was lost.
    LogWarnings warnings;
    EXPECT_EQ(readBlfBytes(blfFile({all.substr(0, layouts.ends[2] + 10)}), &warnings),
              std::vector<std::string>(layouts.frames.begin(), layouts.frames.begin() + 2));
    const size_t fileEnd = 144 + 32 + layouts.ends[2] + 10 + (32 + layouts.ends[2] + 10) % 4;
    EXPECT_EQ(warnings, (LogWarnings{"in.blf: byte 144: the file ends at byte " + std::to_string(fileEnd) +
                                     " inside the object here: the frames before it are replayed, the rest of the "
                                     "log is lost",
                                     "in.blf: byte 144: 1 object that is no CAN frame stepped over (the first: "
                                     "type 999, 64 bytes into the container)"}));
}

TEST(BlfLog, RefusesBrokenFilesNamingTheByte) {
    const std::string good = writeBlf({makeFrame(1'000'000, 0x123, false, {1})}, {1});
    struct Case {
        std::string bytes;
        std::string error;
    };
    std::string badObject = good;
    badObject.replace(144, 4, "LOBX");
    std::string hugeContainer = good;
    hugeContainer.replace(144 + 16 + 8, 4, "\xFF\xFF\xFF\xFF");
    std::string badZlib = good;
    badZlib[144 + 32 + 2] = static_cast<char>(badZlib[144 + 32 + 2] ^ 0x55);
    std::vector<Case> cases = {
        {"LOGG", "in.blf: byte 0: not a BLF log"},
        {badObject, "in.blf: byte 144: expected an object (LOBJ)"},
        {good.substr(0, 100), "in.blf: byte 4: header size 144, past the end of the file at byte 100"},
    };
    std::string longHeader = good;  // a header size as a writer would never write it
    longHeader.replace(4, 4, "\xF0\xFF\xFF\xFF");
    cases.push_back({longHeader, "in.blf: byte 4: header size 4294967280, past the end of the file at byte " +
                                     std::to_string(good.size())});
#if defined(QORVEND_HOST_ZLIB)
    cases.push_back({hugeContainer, "in.blf: byte 144: a container that declares 4294967295 bytes (expected at most 64 MiB)"});
    cases.push_back({badZlib, "in.blf: byte 144: a container whose zlib data does not inflate to the"});
    std::string overclaim = good;  // 16 MiB from a few bytes of zlib data
    overclaim.replace(144 + 16 + 8, 4, std::string("\x00\x00\x00\x01", 4));
    cases.push_back({overclaim, "in.blf: byte 144: a container that declares 16777216 bytes, more than its"});
#else
    // Without zlib the log above is written uncompressed; one that says it
    // is compressed is refused.
    std::string compressed = good;
    compressed.replace(144 + 16, 2, std::string("\x02\x00", 2));
    cases.push_back({compressed, "in.blf: byte 144: a zlib-compressed container (this build of qorvend-host has no zlib)"});
#endif
    for (const Case& c : cases) {
        const std::string error = errorOf([&] { readBlfBytes(c.bytes); });
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.error << " - gave: " << error;
    }
}

// CAN messages (type 1) on channel 1, identifiers 0x100 on, 8 data bytes,
// 4 to a stored container; and where each object ends in the file.
struct MessageLog {
    std::vector<std::string> containers;
    std::vector<std::string> frames;
    std::vector<size_t> ends;
    size_t size = 144;
};
MessageLog messageLog(int count) {
    MessageLog log;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 0) log.containers.emplace_back();
        std::string body;
        putLe(body, 1, 2);
        putLe(body, 0, 1);
        putLe(body, 8, 1);
        putLe(body, 0x100u + static_cast<unsigned>(i), 4);
        for (int b = 0; b < 8; ++b) body += static_cast<char>(i + b);
        log.containers.back() += blfObject(1, 1, 2, static_cast<uint64_t>(i) * 1000, body);
        FrameView v;
        v.timestampUs = blfFileStartUs() + i;
        v.channel = 1;
        v.id = 0x100u + static_cast<unsigned>(i);
        v.length = 8;
        for (int b = 0; b < 8; ++b) v.data[b] = static_cast<uint8_t>(i + b);
        log.frames.push_back(describe(v));
        log.ends.push_back(log.size + 32 + log.containers.back().size());
        if (i % 4 == 3 || i == count - 1) log.size += 32 + log.containers.back().size();
    }
    return log;
}

// A logger that lost power leaves a file that ends anywhere: inside an
// object's header, a container's header or its objects. Every frame whose
// object is whole is read, and one warning names where the rest was lost;
// a file that ends between containers is told by the size its header declares.
TEST(BlfLog, ACutLogGivesTheFramesBeforeTheCut) {
    const MessageLog log = messageLog(12);
    const std::string whole = blfFile(log.containers, log.size, 12);
    ASSERT_EQ(whole.size(), log.size);
    for (size_t cut = 144; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        LogWarnings warnings;
        const std::vector<std::string> frames = readBlfBytes(whole.substr(0, cut), &warnings);
        size_t whole_frames = 0;
        while (whole_frames < log.ends.size() && log.ends[whole_frames] <= cut) ++whole_frames;
        EXPECT_EQ(frames, std::vector<std::string>(log.frames.begin(), log.frames.begin() + whole_frames));
        const size_t containerAt = 144 + (cut - 144) / 224 * 224;
        if (cut == whole.size()) {
            EXPECT_EQ(warnings, LogWarnings{});
        } else if (cut == containerAt) {
            EXPECT_EQ(warnings, LogWarnings{"in.blf: byte 16: the header declares a file of 816 bytes and 12 objects; "
                                            "the file has " + std::to_string(cut) + " bytes and " +
                                            std::to_string(whole_frames) + " objects: the rest of the log is lost"});
        } else {
            EXPECT_EQ(warnings, LogWarnings{"in.blf: byte " + std::to_string(containerAt) + ": the file ends at byte " +
                                            std::to_string(cut) + " inside the object here: the frames before it are "
                                            "replayed, the rest of the log is lost"});
        }
    }
}

// The same with compressed containers: what the zlib data there is
// inflates to is read, up to the last whole object.
TEST(BlfLog, ACutLogReadsWhatTheCutContainersDataInflatesTo) {
    std::vector<Frame> frames;
    for (int i = 0; i < 20000; ++i) {
        frames.push_back(makeFrame(1'000'000'000 + i * 137, static_cast<uint32_t>(i), true,
                                   std::vector<uint8_t>(8, static_cast<uint8_t>(i))));
    }
    const std::string bytes = writeBlf(frames, std::vector<int>(frames.size(), 1));
    const std::vector<std::string> all = readBlfBytes(bytes);
    ASSERT_EQ(all.size(), frames.size());
    std::vector<size_t> containers;  // where each starts
    for (size_t at = 144; at + 16 <= bytes.size();) {
        containers.push_back(at);
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 8, 4);
        at += size + size % 4;
    }
    ASSERT_GT(containers.size(), 4u);
    const size_t at = containers[3];
    const size_t next = containers[4];
    size_t before = 0;
    for (const size_t cut : {at, at + 8, at + 20, at + (next - at) / 2, next - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        LogWarnings warnings;
        const std::vector<std::string> got = readBlfBytes(bytes.substr(0, cut), &warnings);
        ASSERT_LE(got.size(), all.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
        EXPECT_GE(got.size(), before);
        if (cut == at) before = got.size();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(cut == at ? "in.blf: byte 16: the header declares a file of "
                                              : "in.blf: byte " + std::to_string(at) + ": the file ends at byte " +
                                                    std::to_string(cut) + " inside the object here",
                                    0),
                  0u)
            << warnings[0];
        if (cut == at + (next - at) / 2) {
            EXPECT_GT(got.size(), before);  // half a container's frames are there
        }
    }
}

// A header that disagrees with the file: the frames there are read, and a
// warning says what the header declares and what there is.
TEST(BlfLog, AHeaderThatDisagreesWithTheFileIsNamed) {
    const MessageLog log = messageLog(12);
    struct Case {
        std::string bytes;
        size_t frames;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {blfFile(log.containers, log.size + 1000, 300), 12,
         "in.blf: byte 16: the header declares a file of 1816 bytes and 300 objects; the file has 816 bytes and 12 "
         "objects: the rest of the log is lost"},
        // A writer that stopped before it wrote its header again.
        {blfFile(log.containers, 144, 0), 12,
         "in.blf: byte 16: the header declares a file of 144 bytes and 0 objects; the file has 816 bytes and 12 "
         "objects: a header its writer did not finish"},
        {blfFile({}, 144, 0), 0, "in.blf: byte 144: the log ends without a CAN frame"},
        {blfFile({blfObject(96, 1, 2, 0, std::string(40, '\0'))}), 0,
         "in.blf: byte 144: 1 object that is no CAN frame stepped over (the first: type 96, 0 bytes into the "
         "container)"},
    };
    for (const Case& c : cases) {
        LogWarnings warnings;
        EXPECT_EQ(readBlfBytes(c.bytes, &warnings).size(), c.frames) << c.warning;
        EXPECT_EQ(warnings, LogWarnings{c.warning});
    }
}

std::string canBody(int channel, uint8_t flags, uint32_t id, uint8_t dlc) {
    std::string body;
    putLe(body, static_cast<uint64_t>(channel), 2);
    putLe(body, flags, 1);
    putLe(body, dlc, 1);
    putLe(body, id, 4);
    body += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    return body;
}

// What is no CAN frame is read over and counted, one warning per kind,
// and the frames around it keep their channels. A remote frame whose
// identifier 15555555 lacks the extended bit 31: the object marks it
// standard, which no identifier above 7FF can be; it is no frame to replay.
TEST(BlfLog, WhatIsNoFrameIsSteppedOverAndCounted) {
    std::string unknown = blfObject(0x1111, 1, 2, 0, std::string(16, '\x11'));
    std::string version3 = blfObject(1, 1, 2, 0, canBody(3, 0, 0x125, 1));
    version3[6] = 3;
    const std::string objects =
        blfObject(1, 1, 2, 0, canBody(3, 0, 0x123, 2)) + unknown + unknown + version3 +
        blfObject(101, 1, 2, 0, std::string(36, '\0')) + blfObject(1, 1, 2, 0, canBody(3, 0x80, 0x15555555, 0)) +
        blfObject(1, 1, 2, 0, canBody(3, 0x80, 0x95555555, 0)) + blfObject(1, 1, 2, 1000, canBody(3, 0, 0x124, 1));
    LogWarnings warnings;
    const std::string start = std::to_string(blfFileStartUs());
    EXPECT_EQ(readBlfBytes(blfFile({objects}), &warnings),
              (std::vector<std::string>{start + " ch3 123 len=2 data=0102", start + " ch3 15555555x remote len=0",
                                        std::to_string(blfFileStartUs() + 1) + " ch3 124 len=1 data=01"}));
    EXPECT_EQ(warnings,
              (LogWarnings{
                  "in.blf: byte 144: 2 objects that are no CAN frames (2 of type 4369) stepped over (the first: type "
                  "4369, 48 bytes into the container)",
                  "in.blf: byte 144: 1 object with a header version other than 1 and 2 stepped over (the first: "
                  "version 3, 144 bytes into the container)",
                  "in.blf: byte 144: 1 CAN frame object too short for its type stepped over (the first: type 101 "
                  "of 68 bytes, 192 bytes into the container)",
                  "in.blf: byte 144: 1 CAN frame object with an identifier above 7FF not marked extended (bit 31) "
                  "stepped over (the first: identifier 15555555, 260 bytes into the container)"}));
}

// CAN FD objects as writers lay them out: the 64-byte message's data runs
// up to its extended data or the object's end, and the valid bytes it
// lacks read as zeros.
TEST(BlfLog, ReadsTheCanFdLayouts) {
    auto fd64 = [](uint8_t channel, uint8_t valid, uint32_t id, uint32_t flags, uint8_t extData, size_t dataBytes) {
        std::string body;
        putLe(body, channel, 1);
        putLe(body, 9, 1);
        putLe(body, valid, 1);
        putLe(body, 0, 1);
        putLe(body, id, 4);
        putLe(body, 0, 4);
        putLe(body, flags, 4);
        body.append(35 - body.size(), '\0');
        putLe(body, extData, 1);
        putLe(body, 0, 4);
        for (size_t i = 0; i < dataBytes; ++i) body += static_cast<char>(0xA0 + i);
        return blfObject(101, 1, 2, 0, body);
    };
    auto fd = [](uint8_t valid, size_t dataBytes) {
        std::string body;
        putLe(body, 1, 2);
        putLe(body, 0, 1);
        putLe(body, 3, 1);
        putLe(body, 0x80012345u, 4);
        putLe(body, 0, 5);
        putLe(body, 0x1, 1);
        putLe(body, valid, 1);
        body.append(5, '\0');
        for (size_t i = 0; i < dataBytes; ++i) body += static_cast<char>(1 + i);
        return blfObject(100, 1, 2, 0, body);
    };
    const std::string t = std::to_string(blfFileStartUs());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fd64(2, 12, 0x321, 0x1000 | 0x2000, 0, 12), t + " ch2 321 fd1 len=12 data=A0A1A2A3A4A5A6A7A8A9AAAB"},
        {fd64(2, 12, 0x321, 0x1000, 0, 4), t + " ch2 321 fd len=12 data=A0A1A2A3" + std::string(16, '0')},
        {fd64(1, 8, 0x80000055u, 0, 32 + 40 + 2, 8), t + " ch1 55x len=8 data=A0A1" + std::string(12, '0')},
        {fd64(1, 0, 0x7FF, 0x0010, 0, 0), t + " ch1 7FF remote len=0"},
        {fd(3, 3), t + " ch1 12345x fd len=3 data=010203"},
        {fd(3, 64), t + " ch1 12345x fd len=3 data=010203"},
        {fd(12, 2), t + " ch1 12345x fd len=12 data=0102" + std::string(20, '0')},
    };
    for (const auto& [object, frame] : cases) {
        LogWarnings warnings;
        EXPECT_EQ(readBlfBytes(blfFile({object}), &warnings), std::vector<std::string>{frame});
        EXPECT_EQ(warnings, LogWarnings{});
    }
}

// An object larger than any is refused at its header, wherever it is; a
// long object of no interest is read over as it comes, container by
// container, without being held.
TEST(BlfLog, ObjectSizesHaveALimitAndLongObjectsAreNotHeld) {
    const std::string frame = blfObject(1, 1, 2, 0, canBody(1, 0, 0x123, 1));
    std::string huge = frame;
    huge.replace(8, 4, "\xF0\xFF\xFF\xFF");
    EXPECT_EQ(errorOf([&] { readBlfBytes(blfFile({frame + huge, std::string(1000, '\0'), std::string(1000, '\0')})); }),
              "in.blf: byte 144: an object of 4294967280 bytes inside a container (expected 16 bytes to 64 MiB)");
    std::string tooLarge = frame;
    tooLarge.replace(8, 4, std::string("\x01\x00\x00\x04", 4));
    EXPECT_EQ(errorOf([&] { readBlfBytes(blfFile({frame, tooLarge})); }),
              "in.blf: byte 224: an object of 67108865 bytes inside a container (expected 16 bytes to 64 MiB)");

    const std::string objects = blfObject(5000, 1, 2, 0, std::string(3u << 20, 'L')) + frame;
    std::vector<std::string> containers;
    for (size_t at = 0; at < objects.size(); at += 80 * 1024) containers.push_back(objects.substr(at, 80 * 1024));
    LogWarnings warnings;
    EXPECT_EQ(readBlfBytes(blfFile(containers), &warnings),
              std::vector<std::string>{std::to_string(blfFileStartUs()) + " ch1 123 len=1 data=01"});
    EXPECT_EQ(warnings.size(), 1u);
}

// Object times count from the log's start in units of 10 us or 1 ns: a
// time that would put a frame past the year 9999 is refused, as no
// arithmetic on it may overflow.
TEST(BlfLog, TimesPastTheYear9999AreRefused) {
    const int64_t start = blfFileStartUs();
    const int64_t latest = 253'402'300'800'000'000;  // 10000-01-01
    const uint64_t lastTen = static_cast<uint64_t>(latest - start) / 10;
    struct Case {
        uint32_t unit;
        uint64_t time;
        std::string result;  // the frame's timestamp, or the refusal
    };
    const std::vector<Case> cases = {
        {1, 0x0CCCCCCCCCCCCCCCu,
         "in.blf: byte 144: an object 0 bytes into the container whose time (922337203685477580 10 us after the "
         "log's start) is past the year 9999"},
        {1, lastTen + 1,
         "in.blf: byte 144: an object 0 bytes into the container whose time (" + std::to_string(lastTen + 1) +
             " 10 us after the log's start) is past the year 9999"},
        {1, lastTen, std::to_string(start + static_cast<int64_t>(lastTen) * 10)},
        {2, UINT64_MAX, std::to_string(start + 18'446'744'073'709'552)},
    };
    for (const Case& c : cases) {
        const std::string bytes = blfFile({blfObject(1, 1, c.unit, c.time, canBody(1, 0, 0x123, 0))});
        std::vector<std::string> frames;
        const std::string error = errorOf([&] { frames = readBlfBytes(bytes); });
        if (c.result.rfind("in.blf", 0) == 0) {
            EXPECT_EQ(error, c.result);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(frames, std::vector<std::string>{c.result + " ch1 123 len=0 data="});
        }
    }
}

// Whether a BLF log is read into memory or streamed goes by the frames read,
// not by its header's count (a header may be unfinished, and containers
// compress): a log whose frames outgrow the bound is streamed.
TEST(BlfLog, TheFramesReadDecideBetweenMemoryAndStream) {
    std::vector<Frame> frames;
    for (int i = 0; i < 3000; ++i) frames.push_back(makeFrame(1'000'000'000 + i, 0x100, false, {1, 2, 3}));
    std::string bytes = writeBlf(frames, std::vector<int>(frames.size(), 1));
    const Database db = makeDefaultDatabase();
    const std::string path = ::testing::TempDir() + "qv_blf_memory_or_stream.blf";
    for (const uint32_t declared : {0u, 3000u, 0xFFFFFFFFu}) {
        bytes.replace(32, 4, std::string{static_cast<char>(declared), static_cast<char>(declared >> 8),
                                         static_cast<char>(declared >> 16), static_cast<char>(declared >> 24)});
        {
            std::ofstream out(path, std::ios::binary);
            out << bytes;
        }
        for (const std::uintmax_t bound : {std::uintmax_t{1} << 10, std::uintmax_t{32} << 20}) {
            SCOPED_TRACE(std::to_string(declared) + " objects declared, bound " + std::to_string(bound));
            LogWarnings warnings;
            const std::unique_ptr<FrameSource> source = openReplay(path, db, {}, bound, &warnings);
            EXPECT_EQ(source->total(), 3000u);
            EXPECT_EQ(dynamic_cast<ReplayStream*>(source.get()) != nullptr, bound < 3000);
            EXPECT_EQ(warnings.size(), declared == 0xFFFFFFFFu ? 1u : 0u);  // 0: a count not recorded
        }
    }
    std::remove(path.c_str());
}

// ASC and BLF channel N is network N - 1 unless --map names another.
TEST(LogReplay, ChannelsNameNetworks) {
    const Database db = makeDefaultDatabase();
    std::istringstream asc(" 0.1 1 123 Rx d 1 01\n 0.2 2 124 Rx r\n 0.3 7 125 Rx d 0\n");
    const Replay replay = readReplay(asc, "in.asc", db, {{"7", "LIN"}}, -1, LogFormat::Asc);
    Replay::Reader reader(replay);
    ReplayFrame f;
    std::vector<std::pair<int, bool>> got;
    while (reader.next(f)) got.emplace_back(f.network, f.remote);
    EXPECT_EQ(got, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {*db.findNetwork("LIN"), false}}));

    std::istringstream far(" 0.1 1 123 Rx d 1 01\n 0.2 500 124 Rx d 0\n");
    EXPECT_EQ(errorOf([&] { readReplay(far, "in.asc", db, {}, -1, LogFormat::Asc); }),
              "in.asc:2: channel 500 names no network (use --map 500=NETWORK)");
}

}  // namespace
}  // namespace qvhost
