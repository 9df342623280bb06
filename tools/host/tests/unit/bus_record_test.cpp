// The record of a measurement's bus in bounded memory: per-identifier counts
// that keep the busiest, the report's counters under many identifiers, and
// the bus's bounded queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "bus/busiest.h"
#include "cli/output.h"
#include "host_functions_fixture.h"
#include "measurement/summary.h"
#include "database/database.h"
#include "report/report.h"

namespace qvhost {
namespace {

TEST(BusiestCounts, ExactUnderCapacityAndBusiestKeptBeyond) {
    BusiestCounts exact(8);
    for (uint64_t key = 0; key < 8; ++key) exact.add(key, static_cast<long>(key + 1));
    exact.add(3, 10);
    const auto counts = exact.counts();
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts.front(), (std::pair<uint64_t, long>{3, 14}));
    EXPECT_EQ(exact.otherFrames(), 0);

    // Three busy keys among 100,000 keys seen once each: the busy ones stay
    // with their exact counts, at most 64 keys are kept, and no frame is lost.
    BusiestCounts bounded(64);
    long total = 0;
    for (uint64_t i = 0; i < 100'000; ++i) {
        bounded.add(1'000'000 + i);
        ++total;
        if (i % 100 == 0) {
            for (uint64_t busy : {7u, 8u, 9u}) {
                bounded.add(busy, static_cast<long>(busy));
                total += static_cast<long>(busy);
            }
        }
    }
    const auto kept = bounded.counts();
    EXPECT_LE(kept.size(), 64u);
    ASSERT_GE(kept.size(), 3u);
    EXPECT_EQ(kept[0], (std::pair<uint64_t, long>{9, 9 * 1000}));
    EXPECT_EQ(kept[1], (std::pair<uint64_t, long>{8, 8 * 1000}));
    EXPECT_EQ(kept[2], (std::pair<uint64_t, long>{7, 7 * 1000}));
    long sum = bounded.otherFrames();
    for (const auto& [key, count] : kept) sum += count;
    EXPECT_EQ(sum, total);
}

BusFrame frameOf(uint32_t id, bool extended, int sender, uint8_t byte = 0) {
    BusFrame f;
    f.network = 0;
    f.id = id;
    f.extended = extended;
    f.sender = sender;
    f.data.assign(size_t{2}, byte);
    return f;
}

TEST(ReportCounters, ManyIdentifiersStayBoundedAndTotalsExact) {
    Database db = makeDefaultDatabase();
    ASSERT_FALSE(db.messages.empty());
    const Message& known = db.messages[db.databaseMessages.front()];
    std::FILE* page = std::tmpfile();
    ASSERT_NE(page, nullptr);
    report::Limits limits;
    limits.identifiers = 32;
    report::Report r(db, {}, page, limits);
    r.begin(1);
    // 20,000 identifiers once each from a live bus, one busy identifier a
    // node sends, a database message now and then, and error frames.
    for (uint32_t i = 0; i < 20'000; ++i) {
        r.frame(frameOf(0x100000 + i, true, BusFrame::kFromLiveBus), i);
        if (i % 10 == 0) r.frame(frameOf(0x7AB, false, 0), i);
        if (i % 1000 == 0) {
            BusFrame m = frameOf(known.id, known.extended, BusFrame::kFromLiveBus);
            m.network = known.network;
            r.frame(m, i);
            BusFrame error = frameOf(4, false, BusFrame::kFromLiveBus);
            error.error = true;
            r.frame(error, i);
        }
    }
    const std::string json = r.dataJson();
    std::fclose(page);
    // Per network, exact: 20,000 + 20 received (the database message on its
    // own network), 2,000 sent, 20 error frames.
    if (known.network == 0) {
        EXPECT_NE(json.find("\"perNetwork\":[[0,20020,2000,20]]"), std::string::npos) << json.substr(0, 2000);
    } else {
        EXPECT_NE(json.find("[0,20000,2000,20]"), std::string::npos) << json.substr(0, 2000);
    }
    // The busy identifier and the database message are listed with their
    // exact counts; the identifiers not kept are counted in moreFrames.
    EXPECT_NE(json.find("[\"7AB\",\"\",0,1,2000]"), std::string::npos);
    EXPECT_NE(json.find(",\"" + known.name + "\","), std::string::npos);
    const size_t from = json.find("\"perMessage\":[");
    const std::string listed = json.substr(from, json.find("],\"moreMessages\":") - from);
    size_t rows = 0;
    for (char c : listed) rows += c == '[' ? 1 : 0;
    // The kept identifiers (32 at most) and the database message, each one row.
    EXPECT_LE(rows - 1, 33u);
    const size_t more = json.find("\"moreFrames\":");
    ASSERT_NE(more, std::string::npos);
    EXPECT_GT(std::stol(json.substr(more + 13)), 19'900);
    // The error frames are in the trace, marked as such.
    EXPECT_NE(json.find(",0,\"004\",0,\"E\",-1"), std::string::npos);
}

TEST(BusRecord, AFrameOnAnyNetworkNumberIsCountedWithoutAnArrayThatLarge) {
    // transmitMessage takes any network number from a plug-in: the counts
    // per network keep the database's few and read over the rest.
    BusFrame f = frameOf(0x123, false, 0);
    f.network = 0x7FFFFFFF;
    Traffic traffic;
    traffic.count(f.network, f);
    traffic.count(3, f);
    EXPECT_EQ(traffic.frames, (std::vector<long>{0, 0, 0, 1}));
    std::FILE* page = std::tmpfile();
    ASSERT_NE(page, nullptr);
    report::Report r(makeDefaultDatabase(), {}, page);
    r.begin(1);
    r.frame(f, 10);
    const std::string json = r.dataJson();
    std::fclose(page);
    EXPECT_NE(json.find("\"perNetwork\":[]"), std::string::npos);
    EXPECT_NE(json.find("[\"123\",\"\",2147483647,1,1]"), std::string::npos);
}

TEST(BusRecord, EveryFrameOnceInTheOrderEachSenderPostedIt) {
    // Four threads post frames to a bus whose record is a candump log and an
    // ASC log in files of their own (written by the output's writer thread),
    // and sent-only drops the received ones from a second output.
    std::FILE* text = std::tmpfile();
    std::FILE* log = std::tmpfile();
    std::FILE* asc = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    ASSERT_TRUE(text && log && asc && errors);
    constexpr int kThreads = 4;
    constexpr uint32_t kFrames = 20'000;
    {
        Output output(text, log, asc, errors);
        output.setInterfaces({"HS_CAN"});
        output.beginAsc(1'700'000'000'000'000);
        SimulatedBus bus;
        bus.setRecorder(&output);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&bus, t] {
                for (uint32_t i = 0; i < kFrames; ++i) {
                    BusFrame f = frameOf(0x100 + static_cast<uint32_t>(t), false,
                                         t == 0 ? BusFrame::kFromLiveBus : t, static_cast<uint8_t>(i));
                    const uint8_t bytes[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                              static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
                    f.data.assign(bytes, bytes + 4);
                    f.timestampUs = 1'700'000'000'000'000 + i;
                    bus.post(f);
                    if (i % 1000 == 0) bus.take();
                }
            });
        }
        for (std::thread& s : senders) s.join();
        EXPECT_TRUE(output.endAsc());
    }
    std::map<uint32_t, uint32_t> next;  // identifier -> the count its next line must carry
    std::map<std::string, int> directions;
    size_t lines = 0;
    std::istringstream candump(readAll(log));
    for (std::string line; std::getline(candump, line); ++lines) {
        const size_t hash = line.find('#');
        ASSERT_NE(hash, std::string::npos) << line;
        const auto id = static_cast<uint32_t>(std::stoul(line.substr(hash - 3, 3), nullptr, 16));
        EXPECT_EQ(std::stoul(line.substr(hash + 1), nullptr, 16), next[id]++) << line;
    }
    EXPECT_EQ(lines, size_t{kThreads} * kFrames);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[0x100u + static_cast<uint32_t>(t)], kFrames);
    std::istringstream ascText(readAll(asc));
    for (std::string line; std::getline(ascText, line);) {
        if (line.find(" 100 ") != std::string::npos || line.find(" 101 ") != std::string::npos) {
            ++directions[line.find(" Rx ") != std::string::npos ? "Rx" : "Tx"];
        }
    }
    // Thread 0 stands for a live bus (received), thread 1 for a node (sent).
    EXPECT_EQ(directions["Rx"], static_cast<int>(kFrames));
    EXPECT_EQ(directions["Tx"], static_cast<int>(kFrames));
    for (std::FILE* f : {text, log, asc, errors}) std::fclose(f);
}

BusFrame sentBy(int sender, uint32_t id, int32_t network = 0) {
    BusFrame f;
    f.sender = sender;
    f.id = id;
    f.network = network;
    return f;
}

TEST(BoundedBus, ANodeWaitsForRoomTheTakersOwnAndLiveFramesAreDropped) {
    SimulatedBus bus(4);
    bus.setTaker(std::this_thread::get_id());
    for (uint32_t id = 0; id < 4; ++id) ASSERT_TRUE(bus.post(sentBy(0, id)));
    // Full. The taker's thread (a plug-in call of the measurement) cannot
    // wait for itself, and a live bus does not wait: both are dropped.
    EXPECT_FALSE(bus.post(sentBy(0, 4)));
    EXPECT_FALSE(bus.post(sentBy(BusFrame::kFromLiveBus, 5, 2)));
    EXPECT_FALSE(bus.post(sentBy(BusFrame::kFromLiveBus, 6, 2)));
    EXPECT_EQ(bus.droppedFromNode(0), 1);
    EXPECT_EQ(bus.droppedFromLive(2), 2);
    EXPECT_EQ(bus.droppedFromLive(0), 0);
    // A node's own thread waits until the taker makes room, then its frame
    // follows the ones taken, in order.
    std::atomic<bool> posted{false};
    std::thread sender([&] {
        EXPECT_TRUE(bus.post(sentBy(1, 7)));
        posted = true;
    });
    // Time for the sender to reach the wait (the result is the same if it has not).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<BusFrame> taken;
    bus.take(taken);
    sender.join();
    EXPECT_TRUE(posted);
    ASSERT_EQ(taken.size(), 4u);
    for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(taken[id].id, id);
    bus.take(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, 7u);
    EXPECT_EQ(bus.droppedFromNode(1), 0);
}

TEST(BoundedBus, TheStopReleasesAWaitingSenderAndAClosedBusDropsEverything) {
    SimulatedBus bus(2);
    bus.setTaker(std::this_thread::get_id());
    ASSERT_TRUE(bus.post(sentBy(0, 1)));
    ASSERT_TRUE(bus.post(sentBy(0, 2)));
    std::thread sender([&] { EXPECT_FALSE(bus.post(sentBy(1, 3))); });  // waits: the bus is full
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bus.stopWaiting();
    sender.join();  // released, its frame dropped
    EXPECT_EQ(bus.droppedFromNode(1), 1);
    EXPECT_EQ(bus.take().size(), 2u);
    // Once closed, frames are neither queued nor recorded, only counted.
    struct Counting : BusRecorder {
        int frames = 0;
        void carried(const BusFrame&) override { ++frames; }
    } recorder;
    bus.setRecorder(&recorder);
    ASSERT_TRUE(bus.post(sentBy(0, 4)));
    std::vector<BusFrame> last;
    bus.close(last);  // takes what is queued in the same step
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].id, 4u);
    std::thread late([&] { EXPECT_FALSE(bus.post(sentBy(1, 5))); });
    late.join();
    EXPECT_FALSE(bus.post(sentBy(BusFrame::kFromLiveBus, 6)));
    EXPECT_EQ(recorder.frames, 1);
    EXPECT_EQ(bus.droppedFromNode(1), 2);
    // A live bus's frame after the close is late, not dropped for want of room.
    EXPECT_EQ(bus.droppedFromLive(0), 0);
    EXPECT_EQ(bus.lateFromLive(0), 1);
    EXPECT_TRUE(bus.take().empty());
}

TEST(BoundedBus, ASenderNobodyMakesRoomForGivesUpWithItsFrameCounted) {
    // The taker is busy elsewhere (a plug-in call that waits for this very
    // sender): the wait ends, the frame is dropped, nothing hangs.
    SimulatedBus bus(1);
    bus.setTaker(std::this_thread::get_id());
    ASSERT_TRUE(bus.post(sentBy(0, 1)));
    std::thread sender([&] { EXPECT_FALSE(bus.post(sentBy(1, 2))); });
    sender.join();
    EXPECT_EQ(bus.droppedFromNode(1), 1);
    const std::vector<BusFrame> taken = bus.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, 1u);
}

}  // namespace
}  // namespace qvhost
