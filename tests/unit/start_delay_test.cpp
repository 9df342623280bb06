// The start delay and the gate it arms, on a virtual clock: Sleep(1) moves
// the clock by 1 ms, so waits are counted exactly.
#include <gtest/gtest.h>

#include <climits>

#include "qorvend/extension.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using StartDelay = LibraryTest;
using qorvend::extension::startDeadline;

// Every dropping entry point once, with distinct values.
void sendEveryEvent() {
    unsigned char data[2] = {1, 2};
    KVTLumoExtensionProcessMs(7);
    KVTLumoExtensionProcessGUI();
    KVTLumoExtensionEveryMessage(1, 0x123, 0, 0, 2, 0, data);
    KVTLumoExtensionErrorFrame(1, 2, 3, 4);
    KVTLumoExtensionErrorState(5, 6, 7, 8);
    KVTLumoExtensionKeyPress(0x41, 0);
}

// In the order in which sendEveryEvent makes its calls, because the tests compare whole lists of
// names.
const std::vector<std::string> kEveryEventHook = {"onProcessMs",  "onProcessGUI", "onMessageReceived",
                                                  "onErrorFrame", "onErrorState", "onKeyPress"};

// The limits are tested on both sides: 99999 is stored, while 100000 and -1 are reported and
// stored as 0.
TEST_F(StartDelay, AcceptsZeroTo99999AndResetsToZeroOnAnythingElse) {
    struct Case {
        int32_t value;
        int32_t stored;
        std::string printed;
    };
    const Case cases[] = {
        {0, 0, ""},
        {1, 1, ""},
        {99999, 99999, ""},
        {100000, 0, "setStartDelay was passed an invalid value: 100000\n"},
        {-1, 0, "setStartDelay was passed an invalid value: -1\n"},
        {INT_MIN, 0, "setStartDelay was passed an invalid value: -2147483648\n"},
        {INT_MAX, 0, "setStartDelay was passed an invalid value: 2147483647\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        host->clear();
        // A valid delay is set first, so that a rejected value can be seen to reset it and not
        // merely leave it as it was. This call must print nothing, since the output is compared
        // after both calls.
        setStartDelay(5000);
        setStartDelay(c.value);
        EXPECT_EQ(getStartDelay(), c.stored);
        EXPECT_EQ(host->output(), c.printed);
    }
}

// A deadline of 0 means that no gate is armed. The events sent between BeforeStarted and Started
// must then all reach their hooks, in call order.
TEST_F(StartDelay, WithoutADelayNothingWaitsAndNothingIsDropped) {
    KVTLumoExtensionBeforeStarted();
    sendEveryEvent();
    KVTLumoExtensionStarted();
    KVTLumoExtensionMain(0);
    EXPECT_EQ(clock::sleepCalls(), 0u);
    EXPECT_EQ(startDeadline.load(), 0u);
    // A copy, extended at both ends with the hooks that surround the events.
    auto expected = kEveryEventHook;
    expected.insert(expected.begin(), "onBeforeStarted");
    expected.insert(expected.end(), {"onStarted", "onMain"});
    EXPECT_EQ(hooks().names(), expected);
}

// Follows one gate through its life: armed at 10000 + 500 = 10500, dropping events, waited out by
// Started, and cleared so that later events pass.
TEST_F(StartDelay, ArmedGateDropsEventsAndStartedWaitsOutTheRest) {
    setStartDelay(500);
    clock::set(10000);
    KVTLumoExtensionBeforeStarted();
    EXPECT_EQ(startDeadline.load(), 10500u);

    clock::set(10200);
    // Forgets onBeforeStarted, so the list is empty unless an event got through.
    hooks().reset();
    sendEveryEvent();
    EXPECT_TRUE(hooks().events().empty()) << "events are dropped while the gate is armed";

    // Sets the clock back from 10200, leaving exactly 10500 - 10100 = 400 ms to wait.
    clock::set(10100);
    KVTLumoExtensionStarted();
    EXPECT_EQ(clock::sleepCalls(), 400u) << "Started polls with Sleep(1) until the deadline";
    EXPECT_EQ(clock::sleptMs(), 400u);
    EXPECT_EQ(clock::now(), 10500u);
    // Started clears the deadline after the wait, which is what opens the gate for good.
    EXPECT_EQ(startDeadline.load(), 0u);
    EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onStarted"}));

    hooks().reset();
    KVTLumoExtensionKeyPress(0x41, 0);
    EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onKeyPress"}));
}

// Main waits in the same way as Started. From 2000 the ticks reported during the wait run from
// 2001 to 2050; the presses up to 2049 are dropped, and the one at 2050 passes although Main has
// not yet gone on to its hook.
TEST_F(StartDelay, EventsDuringTheWaitAreDroppedUntilTheDeadline) {
    setStartDelay(50);
    clock::set(2000);
    KVTLumoExtensionBeforeStarted();
    hooks().reset();
    // Another host thread reports a key press on every millisecond of the wait.
    clock::onSleep([](uint32_t tick) { KVTLumoExtensionKeyPress(tick & 0xFFFF, 0); });
    KVTLumoExtensionMain(0);
    const auto keys = hooks().eventsOf("onKeyPress");
    ASSERT_EQ(keys.size(), 1u) << "only the press at the deadline itself passes";
    EXPECT_EQ(keys[0].args[0], 2050u);
    // The hook of Main runs only after the wait, so it comes after the last key press.
    EXPECT_EQ(hooks().names().back(), "onMain");
}

// The deadline itself counts as expired: with 5000 + 300 = 5300, an event at 5299 is dropped and
// one at 5300 passes.
TEST_F(StartDelay, AnEventAtTheDeadlinePassesAndOneBeforeIsDropped) {
    setStartDelay(300);
    clock::set(5000);
    KVTLumoExtensionBeforeStarted();
    hooks().reset();
    clock::set(5299);
    KVTLumoExtensionProcessGUI();
    EXPECT_TRUE(hooks().events().empty());
    clock::set(5300);
    KVTLumoExtensionProcessGUI();
    EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onProcessGUI"}));
    EXPECT_EQ(startDeadline.load(), 5300u) << "event entry points never change the deadline";
}

// The deadline is 1100 and the clock is already at 5000. Started has nothing to wait for but must
// still clear the deadline.
TEST_F(StartDelay, AnExpiredGateOpensWithoutWaiting) {
    setStartDelay(100);
    clock::set(1000);
    KVTLumoExtensionBeforeStarted();
    clock::set(5000);
    KVTLumoExtensionStarted();
    EXPECT_EQ(clock::sleepCalls(), 0u);
    EXPECT_EQ(startDeadline.load(), 0u);
}

// Started and Main look at the current delay first, and with 0 they leave the gate alone. Events
// go by the deadline instead, so they are still dropped until the clock reaches 1500.
TEST_F(StartDelay, DelaySetToZeroWhileArmedNeitherWaitsNorClears) {
    setStartDelay(500);
    clock::set(1000);
    KVTLumoExtensionBeforeStarted();
    setStartDelay(0);
    hooks().reset();
    KVTLumoExtensionStarted();
    KVTLumoExtensionMain(0);
    EXPECT_EQ(clock::sleepCalls(), 0u);
    EXPECT_EQ(startDeadline.load(), 1500u);
    KVTLumoExtensionKeyPress(0x41, 0);
    EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onStarted", "onMain"})) << "still dropping";
    clock::set(1500);
    KVTLumoExtensionKeyPress(0x41, 0);
    EXPECT_EQ(hooks().names().back(), "onKeyPress");
}

// The sum is kept in 32 bits: 0xFFFFFF00 + 0x200 gives 0x100. The current tick is above that, so
// the gate counts as expired at once and the key press passes without a wait.
TEST_F(StartDelay, TheDeadlineWrapsModulo2To32) {
    struct Case {
        uint32_t now;
        int32_t delay;
        uint32_t deadline;
    };
    const Case cases[] = {
        {0xFFFFFF00u, 0x200, 0x100u},  // wraps to a small value: the tick reads above it
        {0xFFFFFF00u, 0x100, 0u},      // exactly 2^32: no gate is armed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deadline);
        // Begins each case without a gate, whatever the case before it left behind.
        startDeadline = 0;
        hooks().reset();
        setStartDelay(c.delay);
        clock::set(c.now);
        KVTLumoExtensionBeforeStarted();
        EXPECT_EQ(startDeadline.load(), c.deadline);
        KVTLumoExtensionKeyPress(0x41, 0);
        KVTLumoExtensionStarted();
        EXPECT_EQ(clock::sleepCalls(), 0u);
        EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onBeforeStarted", "onKeyPress", "onStarted"}));
    }
}

// BeforeStarted calls its hook before it reads the delay, so the hook can still set it: 100 + 250
// = 350. Reading the delay earlier would arm no gate here.
TEST_F(StartDelay, ADelaySetByOnBeforeStartedAppliesToThisStart) {
    hooks().action = [](const std::string& hook) {
        if (hook == "onBeforeStarted") setStartDelay(250);
    };
    clock::set(100);
    KVTLumoExtensionBeforeStarted();
    EXPECT_EQ(startDeadline.load(), 350u);
}

// The second call counts from its own tick, 1050 + 100 = 1150, and does not keep the earlier
// deadline of 1100.
TEST_F(StartDelay, BeforeStartedRearmsAnArmedGate) {
    setStartDelay(100);
    clock::set(1000);
    KVTLumoExtensionBeforeStarted();
    clock::set(1050);
    KVTLumoExtensionBeforeStarted();
    EXPECT_EQ(startDeadline.load(), 1150u);
}

// Neither stopping nor a new host initialisation resets the two values, so the deadline stays at
// 1000 + 700 = 1700.
TEST_F(StartDelay, TheDelayAndDeadlineSurviveInitAndStopped) {
    setStartDelay(700);
    clock::set(1000);
    KVTLumoExtensionBeforeStarted();
    KVTLumoExtensionStopped();
    host->init();
    EXPECT_EQ(getStartDelay(), 700);
    EXPECT_EQ(startDeadline.load(), 1700u);
}

TEST_F(StartDelay, RealClockStartedWaitsAtLeastTheDelay) {
    clock::useReal();
    setStartDelay(40);
    // Read before the gate is armed, so the deadline cannot lie less than 40 ms after it.
    const uint32_t start = clock::now();
    KVTLumoExtensionBeforeStarted();
    KVTLumoExtensionStarted();
    // Unsigned subtraction stays correct if the tick wraps during the wait. Only a lower bound is
    // checked, because a real sleep may take longer than asked.
    const uint32_t waited = clock::now() - start;
    EXPECT_GE(waited, 40u);
    EXPECT_EQ(hooks().names().back(), "onStarted");
}

}  // namespace
}  // namespace qvtest
