// Entry points called from several host threads at once: an event storm
// while Main replays, and while the start-delay gate is armed. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "csv_replay.h"
#include "qorvend/extension.h"
#include "support/library_fixture.h"
#include "support/samples_file.h"

namespace qvtest {
namespace {

class Concurrency : public LibraryTest {
protected:
    // Three host threads reporting messages, millisecond ticks and key presses
    // until stopped.
    void startStorm() {
        for (int t = 0; t < 3; ++t) {
            storm_.emplace_back([this, t] {
                unsigned char data[16] = {};  // short messages: one hook call each
                uint32_t n = 0;
                while (!stop_.load()) {
                    switch (t) {
                        case 0:
                            KVTLumoExtensionEveryMessage(1, 0x100 + (n % 8), n, 0, static_cast<int32_t>(n % 17), 0,
                                                         data);
                            break;
                        case 1: KVTLumoExtensionProcessMs(n); break;
                        default: KVTLumoExtensionKeyPress(n & 0xFFFF, 3); break;
                    }
                    ++n;
                    sent_.fetch_add(1);
                }
            });
        }
    }

    void stopStorm() {
        stop_ = true;
        for (auto& t : storm_) t.join();
        storm_.clear();
    }

    std::vector<std::thread> storm_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
};

TEST_F(Concurrency, EventsKeepFlowingWhileMainReplays) {
    clock::useReal();
    SamplesFile samples;
    samples.write("1,2,3\n4,5,6\n");
    hooks().action = [](const std::string& hook) {
        if (hook == "onMain") qorvend::app::runCsvReplay();
    };

    startStorm();
    KVTLumoExtensionMain(0);
    stopStorm();

    EXPECT_EQ(host->callsTo("transmitFromSignals").size(), 2u);
    EXPECT_EQ(host->output(), "b1=1, b1=2, b1=3, b1=4, b1=5, b1=6, ");
    // With the gate open nothing is dropped: every event reached its hook.
    EXPECT_EQ(hooks().events().size(), sent_.load() + 1);  // and onMain
}

TEST_F(Concurrency, AnArmedGateDropsEveryEventBeforeItsDeadline) {
    clock::useReal();
    std::mutex mutex;
    std::vector<uint32_t> deliveredAt;
    hooks().action = [&](const std::string& hook) {
        if (hook == "onBeforeStarted" || hook == "onStarted") return;
        const uint32_t now = clock::now();
        std::lock_guard lock(mutex);
        deliveredAt.push_back(now);
    };
    setStartDelay(60);
    KVTLumoExtensionBeforeStarted();
    const uint32_t deadline = qorvend::extension::startDeadline.load();
    ASSERT_NE(deadline, 0u);
    startStorm();
    KVTLumoExtensionStarted();
    // Let the storm run on past the deadline: the storm may have sent any
    // number of events while the gate held, so count from here.
    const uint64_t sentAtDeadline = sent_.load();
    while (sent_.load() < sentAtDeadline + 1000) std::this_thread::yield();
    stopStorm();

    std::lock_guard lock(mutex);
    ASSERT_FALSE(deliveredAt.empty());
    for (uint32_t tick : deliveredAt) {
        ASSERT_GE(tick - deadline, 0u);
        ASSERT_LT(tick - deadline, 0x80000000u) << "an event was delivered before the deadline";
    }
    EXPECT_EQ(qorvend::extension::startDeadline.load(), 0u);
}

}  // namespace
}  // namespace qvtest
