// A --replay log read into frames with their networks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "database/database.h"
#include "database/input_error.h"
#include "input_error_of.h"
#include "measurement/measurement.h"
#include "platform/platform.h"
#include "platform/testing/ports_testing.h"
#include "replay/replay_stream.h"

namespace qvhost {
namespace {

using InterfaceMap = std::vector<std::pair<std::string, std::string>>;

TEST(Replay, FindsTheNetworkOfEveryFrameAndKeepsItsBytes) {
    const Database db = makeDefaultDatabase();
    std::istringstream in("(100.000000) can0 123#0102\n"
                          "(100.200000) HS_CAN2 18FEF1FE#AABB\n"
                          "(100.300000) eth 123#\n"
                          "(100.400000) can1 7FF##1000102030405060708090A0B\n"
                          "(100.500000) eth 20000080#0000000000000000\n"
                          "(100.600000) can0 100#R2\n");
    const Replay replay = readReplay(in, "in.log", db, InterfaceMap{{"eth", "LIN"}});
    const int lin = *db.findNetwork("LIN");
    struct Expected {
        int64_t timestampUs;
        int network;
        uint32_t id;
        bool extended;
        bool errorFrame;
        std::vector<uint8_t> data;
        bool remote = false;
    };
    const Expected expected[] = {
        {100'000'000, 0, 0x123, false, false, {1, 2}},
        {100'200'000, *db.findNetwork("HS_CAN2"), 0x18FEF1FE, true, false, {0xAA, 0xBB}},
        {100'300'000, lin, 0x123, false, false, {}},
        {100'400'000, 1, 0x7FF, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {100'500'000, lin, 0x80, true, true, std::vector<uint8_t>(8, 0)},
        {100'600'000, 0, 0x100, false, false, {}, true},  // a remote request of 2 bytes: none delivered
    };
    ASSERT_EQ(replay.size(), std::size(expected));
    Replay::Reader reader(replay);
    ReplayFrame f;
    for (const Expected& e : expected) {
        ASSERT_TRUE(reader.next(f));
        EXPECT_EQ(f.timestampUs, e.timestampUs);
        EXPECT_EQ(f.network, e.network) << e.timestampUs;
        EXPECT_EQ(f.id, e.id) << e.timestampUs;
        EXPECT_EQ(f.extended, e.extended) << e.timestampUs;
        EXPECT_EQ(f.errorFrame, e.errorFrame) << e.timestampUs;
        EXPECT_EQ(f.remote, e.remote) << e.timestampUs;
        EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.length), e.data) << e.timestampUs;
    }
    EXPECT_FALSE(reader.next(f));
}

// Packed frames read back as they went in, whatever the time steps (also
// backwards, and the widest a log can hold) and however many there are.
TEST(Replay, PacksAndUnpacksEveryFieldAcrossItsRange) {
    struct In {
        int64_t timestampUs;
        uint32_t id;
        bool extended;
        bool errorFrame;
        int32_t network;
        uint8_t length;
    };
    const int64_t latest = 9'000'000'000'000'999'999;  // the largest timestamp a log line gives
    const In frames[] = {
        {latest, 0x1FFFFFFF, true, false, 110, 64}, {0, 0, false, false, 0, 0},
        {latest, 0x7FF, false, false, 7, 8},        {latest - 1, 0x80, true, true, 1000, 8},
        {5, 0x123, false, false, 0x7FFFFFFF, 1},    {5, 0x124, false, false, 3, 0},
    };
    Replay replay;
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xF0 ^ i);
    // Enough frames to fill several blocks, each larger than the one before.
    const int rounds = 20000;
    for (int r = 0; r < rounds; ++r) {
        for (const In& in : frames) {
            const bool remote = r % 2 == 1 && !in.errorFrame;
            replay.append(in.timestampUs, in.id, in.extended, in.errorFrame, remote, in.network, data.data(), in.length);
        }
    }
    ASSERT_EQ(replay.size(), rounds * std::size(frames));
    Replay::Reader reader(replay);
    ReplayFrame f;
    for (int r = 0; r < rounds; ++r) {
        for (const In& in : frames) {
            ASSERT_TRUE(reader.next(f));
            ASSERT_EQ(f.timestampUs, in.timestampUs);
            ASSERT_EQ(f.id, in.id);
            ASSERT_EQ(f.extended, in.extended);
            ASSERT_EQ(f.errorFrame, in.errorFrame);
            ASSERT_EQ(f.remote, r % 2 == 1 && !in.errorFrame);
            ASSERT_EQ(f.network, in.network);
            ASSERT_EQ(std::vector<uint8_t>(f.data, f.data + f.length),
                      std::vector<uint8_t>(data.begin(), data.begin() + in.length));
        }
    }
    EXPECT_FALSE(reader.next(f));
    EXPECT_FALSE(Replay::Reader(Replay()).next(f));

    Replay moved = std::move(replay);
    EXPECT_EQ(moved.size(), rounds * std::size(frames));
    EXPECT_EQ(replay.size(), 0u);  // a moved-from Replay is empty
    EXPECT_FALSE(Replay::Reader(replay).next(f));
    ASSERT_TRUE(Replay::Reader(moved).next(f));
    EXPECT_EQ(f.timestampUs, frames[0].timestampUs);
}

TEST(Replay, RefusesTheFirstUnknownInterfaceUnlessALaterLineIsMalformed) {
    const Database db = makeDefaultDatabase();
    struct Case {
        const char* log;
        const char* error;
    };
    const Case cases[] = {
        {"(1.0) can0 123#00\n(2.0) eth 123#00\n(3.0) wlan 123#00\n", "in.log:2: interface \"eth\" names no network"},
        {"(1.0) eth 123#00\n(2.0) can0 123#0\n", "in.log:2: "},
        // A map entry to a network that does not exist leaves the interface to its own name.
        {"(1.0) can9999 123#00\n", "in.log:1: interface \"can9999\""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.log);
        try {
            readReplay(in, "in.log", db, InterfaceMap{{"can0", "NoSuchNetwork"}});
            ADD_FAILURE() << "accepted " << c.log;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
    // More interfaces than the first few that are looked up byte by byte.
    std::string many;
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 40; ++n) many += "(1.0) can" + std::to_string(n) + " 123#00\n";
    }
    std::istringstream manyIn(many);
    const Replay manyReplay = readReplay(manyIn, "in.log", db, {});
    Replay::Reader manyReader(manyReplay);
    for (int i = 0; i < 80; ++i) {
        ReplayFrame f;
        ASSERT_TRUE(manyReader.next(f));
        EXPECT_EQ(f.network, i % 40);
    }

    std::istringstream mappedAway("(1.0) can0 123#00\n");
    const Replay replay = readReplay(mappedAway, "in.log", db, InterfaceMap{{"can0", "NoSuchNetwork"}});
    ReplayFrame f;
    ASSERT_TRUE(Replay::Reader(replay).next(f));
    EXPECT_EQ(f.network, 0);
}

std::vector<ReplayFrame> framesOf(const Replay& replay, std::vector<uint8_t>& bytes) {
    std::vector<ReplayFrame> frames;
    Replay::Reader reader(replay);
    for (ReplayFrame f; reader.next(f);) {
        frames.push_back(f);
        bytes.insert(bytes.end(), f.data, f.data + f.length);
    }
    return frames;
}

// Every reading, the two threads' included and those that end in a fault,
// closes what it opened.
class ReplayFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qorvend-replay-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        descriptors_ = qorvend::platform::testing::openDescriptorCount();
    }
    void TearDown() override {
        EXPECT_EQ(qorvend::platform::testing::openDescriptorCount(), descriptors_) << "a descriptor was leaked";
        std::filesystem::remove_all(dir_);
    }
    std::string write(const std::string& text) {
        const std::filesystem::path path = dir_ / "in.log";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path dir_;
    size_t descriptors_ = 0;
    const Database db_ = makeDefaultDatabase();
};

// Read as two halves on two threads, a log gives the frames of one reading
// in one go, in the same order.
TEST_F(ReplayFile, TwoHalvesGiveTheFramesOfOneReading) {
    std::string log;
    for (int i = 0; i < 3000; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "(%d.%06d) %s %s#%.*s%s\n", 1000 + i / 7, i % 1000 * 997,
                      i % 3 == 0 ? "can1" : "HS_CAN", i % 2 ? "18FEF1FE" : "123", 2 * (i % 9), "0102030405060708AA",
                      i % 11 == 0 ? " T" : "");
        log += line;
        if (i % 500 == 0) log += "\r\n";
    }
    const std::string path = write(log);
    std::istringstream in(log);
    std::vector<uint8_t> oneBytes, halvesBytes;
    const std::vector<ReplayFrame> one = framesOf(readReplay(in, path, db_, {}), oneBytes);
    const std::vector<ReplayFrame> halves = framesOf(readReplayFile(path, db_, {}, 0), halvesBytes);
    ASSERT_EQ(one.size(), 3000u);
    ASSERT_EQ(halves.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(halves[i].timestampUs, one[i].timestampUs) << i;
        ASSERT_EQ(halves[i].id, one[i].id) << i;
        ASSERT_EQ(halves[i].extended, one[i].extended) << i;
        ASSERT_EQ(halves[i].network, one[i].network) << i;
        ASSERT_EQ(halves[i].length, one[i].length) << i;
    }
    EXPECT_EQ(halvesBytes, oneBytes);
}

// A fault in either half is reported as reading in one go reports it: the
// first malformed line, else the first unknown interface, with its line.
TEST_F(ReplayFile, AFaultInEitherHalfIsReportedAsInOneGo) {
    std::string good;
    for (int i = 0; i < 400; ++i) good += "(1.000000) can0 123#0102\n";
    const std::string cases[] = {
        good + good + "(2.0) can0 123#0\n" + good,             // malformed, second half
        good + "(2.0) eth 123#00\n" + good + "(3.0) can0 800#00\n" + good,  // unknown first, malformed later
        good + good + "(2.0) eth 123#00\n" + good,             // unknown interface, second half
        "(1.0) can0 123#00\n(1.0) can0 123#" + std::string(4000, 'A'),  // no line break after the middle
    };
    for (const std::string& log : cases) {
        const std::string path = write(log);
        std::istringstream in(log);
        const std::string expected = errorOf([&] { readReplay(in, path, db_, {}); });
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(errorOf([&] { readReplayFile(path, db_, {}, 0); }), expected);
        EXPECT_EQ(errorOf([&] { checkReplayFile(path, db_, {}, 0); }), expected);
    }
    EXPECT_NE(errorOf([&] { readReplayFile((dir_ / "missing.log").string(), db_, {}); }).find("cannot open the log"),
              std::string::npos);
}

std::string streamLog(int frames) {
    std::string log;
    for (int i = 0; i < frames; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "(%d.%06d) can%d %s#%.*s\n", 1000 + i / 1000, i % 1000 * 997, i % 3,
                      i % 2 ? "18FEF1FE" : "123", 2 * (i % 9), "0102030405060708");
        log += line;
    }
    return log;
}

// Streamed, a log gives the frames of one reading, chunk after chunk, and
// a frame's bytes stay as they were through the next call: read back from
// the frames packed at the check, or, without them, from the log again.
TEST_F(ReplayFile, AStreamGivesTheFramesOfOneReading) {
    const std::string log = streamLog(120000);  // many chunks and segments, more than are read ahead
    const std::string path = write(log);
    for (std::uintmax_t twoThreadsFrom : {std::uintmax_t{0}, std::uintmax_t{1} << 40}) {
        const ReplayCheck check = checkReplayFile(path, db_, {}, twoThreadsFrom);
        EXPECT_EQ(check.file.format, LogFormat::Candump);
        ASSERT_EQ(check.frames, 120000u);
        EXPECT_EQ(check.spills.size(), twoThreadsFrom == 0 ? 2u : 1u);
    }
    std::istringstream in(log);
    std::vector<uint8_t> oneBytes;
    const std::vector<ReplayFrame> one = framesOf(readReplay(in, path, db_, {}), oneBytes);
    // One frame at a time, and in batches (of a size that chunks do not
    // divide) as the measurement takes them: a batch's bytes hold through
    // the next call.
    for (const bool packed : {true, false}) {
        for (const size_t batchSize : {size_t{1}, size_t{1000}}) {
            SCOPED_TRACE(std::string(packed ? "read back" : "read again") + ", batches of " + std::to_string(batchSize));
            ReplayCheck check = checkReplayFile(path, db_, {}, 0);
            if (!packed) check.spills.clear();
            ReplayStream stream(path, std::move(check), db_, {});
            EXPECT_EQ(stream.total(), 120000u);
            std::vector<ReplayFrame> batch(batchSize);
            std::vector<ReplayFrame> last;
            std::vector<std::vector<uint8_t>> lastBytes;
            size_t n = 0;
            size_t byte = 0;
            for (size_t got; (got = stream.nextFrames(batch.data(), batch.size())) > 0;) {
                for (size_t k = 0; k < last.size(); ++k) {
                    ASSERT_EQ(std::vector<uint8_t>(last[k].data, last[k].data + last[k].length), lastBytes[k]) << n;
                }
                last.assign(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(got));
                lastBytes.clear();
                for (size_t k = 0; k < got; ++k, ++n) {
                    const ReplayFrame& f = batch[k];
                    ASSERT_LT(n, one.size());
                    ASSERT_EQ(f.timestampUs, one[n].timestampUs) << n;
                    ASSERT_EQ(f.id, one[n].id) << n;
                    ASSERT_EQ(f.network, one[n].network) << n;
                    ASSERT_EQ(std::vector<uint8_t>(f.data, f.data + f.length),
                              std::vector<uint8_t>(oneBytes.begin() + static_cast<std::ptrdiff_t>(byte),
                                                   oneBytes.begin() + static_cast<std::ptrdiff_t>(byte + f.length)))
                        << n;
                    byte += f.length;
                    lastBytes.emplace_back(f.data, f.data + f.length);
                }
            }
            EXPECT_EQ(n, one.size());
            EXPECT_EQ(stream.error(), nullptr);
            ReplayFrame after;
            EXPECT_FALSE(stream.next(after));
        }
    }
}

// Where no temporary file can be made, the check keeps only the count and
// the stream reads the log again: the same frames.
TEST_F(ReplayFile, WithoutATemporaryFileTheStreamReadsTheLogAgain) {
    const std::string path = write(streamLog(50000));
    std::vector<uint8_t> oneBytes;
    const std::vector<ReplayFrame> one = framesOf(readReplayFile(path, db_, {}), oneBytes);
    const std::string missing = (dir_ / "no such folder").string();
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        qorvend::platform::setEnvironment(name, missing.c_str());
    }
    ReplayCheck check = checkReplayFile(path, db_, {}, 0);
    for (const auto& [name, value] : saved) qorvend::platform::setEnvironment(name, value ? value->c_str() : nullptr);
    EXPECT_EQ(check.frames, 50000u);
    EXPECT_TRUE(check.spills.empty());
    ReplayStream stream(path, std::move(check), db_, {});
    size_t n = 0;
    for (ReplayFrame f; stream.next(f); ++n) {
        ASSERT_LT(n, one.size());
        ASSERT_EQ(f.timestampUs, one[n].timestampUs) << n;
        ASSERT_EQ(f.id, one[n].id) << n;
    }
    EXPECT_EQ(n, one.size());
    EXPECT_EQ(stream.error(), nullptr);
}

size_t drain(ReplayStream& stream) {
    size_t n = 0;
    for (ReplayFrame f; stream.next(f);) ++n;
    return n;
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A stream left early stops its reader. A log that changed after its check
// replays as checked from the packed frames; read again, it ends the stream
// with the fault. Packed frames that do not read back end it too.
TEST_F(ReplayFile, AStreamStopsEarlyAndReportsALogThatChanged) {
    const std::string path = write(streamLog(100000));
    {
        ReplayStream stream(path, checkReplayFile(path, db_, {}), db_, {});
        ReplayFrame f;
        ASSERT_TRUE(stream.next(f));
    }  // the reader, waiting for room, is told to stop
    ReplayCheck packed = checkReplayFile(path, db_, {});
    ReplayCheck unpacked = checkReplayFile(path, db_, {});
    unpacked.spills.clear();
    ReplayCheck damaged = checkReplayFile(path, db_, {});
    ASSERT_FALSE(damaged.spills.empty());
    std::FILE* spill = damaged.spills.back().get();
    const char zeros[24] = {};
    ASSERT_EQ(std::fwrite(zeros, 1, sizeof zeros, spill), sizeof zeros);  // the first record's head
    ASSERT_EQ(std::fseek(spill, 0, SEEK_SET), 0);
    write(streamLog(30000) + "(9.0) can0 123#0\n");

    ReplayStream fromPacked(path, std::move(packed), db_, {});
    EXPECT_EQ(drain(fromPacked), 100000u);
    EXPECT_EQ(fromPacked.error(), nullptr);

    ReplayStream again(path, std::move(unpacked), db_, {});
    EXPECT_LE(drain(again), 30000u);
    ASSERT_NE(again.error(), nullptr);
    EXPECT_EQ(errorText(again.error()), path + ": the log changed after it was checked and no longer reads as it did");

    ReplayStream lost(path, std::move(damaged), db_, {});
    EXPECT_LT(drain(lost), 100000u);
    ASSERT_NE(lost.error(), nullptr);
    EXPECT_EQ(errorText(lost.error()),
              path + ": the frames packed in a temporary file when the log was checked could not be read back");
}

}  // namespace
}  // namespace qvhost
