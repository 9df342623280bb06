// The entry points: handshake, hook calls and argument mapping, Stopped.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qorvend/extension.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using EntryPoints = LibraryTest;
using Args = std::vector<uint32_t>;

// Both outputs start at -7, so one that was not written would be noticed. The second must agree
// with getAPIVersion, and the check must not call the host.
TEST_F(EntryPoints, VersionCheckReportsTwoAndTheApiVersion) {
    int32_t first = -7, second = -7;
    KVTLumoAPIVersionCheck(&first, &second);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(getAPIVersion(), 1);
    EXPECT_TRUE(host->calls().empty());
}

TEST_F(EntryPoints, EventsReachTheirHooksWithTheirValuesUnchanged) {
    KVTLumoExtensionProcessMs(0xFFFFFFFFu);
    KVTLumoExtensionProcessGUI();
    KVTLumoExtensionErrorFrame(1, 0x80000000u, 3, 4);
    KVTLumoExtensionErrorState(5, 6, 7, 0xDEADBEEFu);
    KVTLumoExtensionMain(1234);
    KVTLumoExtensionStarted();

    const auto events = hooks().events();
    // The names are asserted first, because the lines below index into the events and would read
    // past the end if one were missing.
    ASSERT_EQ(hooks().names(), (std::vector<std::string>{"onProcessMs", "onProcessGUI", "onErrorFrame",
                                                         "onErrorState", "onMain", "onStarted"}));
    EXPECT_EQ(events[0].args, (Args{0xFFFFFFFFu}));
    EXPECT_EQ(events[2].args, (Args{1, 0x80000000u, 3, 4}));
    EXPECT_EQ(events[3].args, (Args{5, 6, 7, 0xDEADBEEFu}));
    EXPECT_TRUE(events[4].args.empty()) << "Main does not pass its argument on";
}

// The hook receives the key cut to 16 bits, then flag bit 0 and flag bit 1 as separate 0 or 1
// values. Flags 0xFFFFFFFE therefore arrive as 0 and 1, and key 0x20000 arrives as 0.
TEST_F(EntryPoints, KeyPressPassesTheLow16BitsAndTwoFlagBits) {
    struct Case {
        uint32_t key, flags;
        Args expected;
    };
    const Case cases[] = {
        {0x41, 0, {0x41, 0, 0}},
        {0x10041, 0xFFFFFFFEu, {0x41, 0, 1}},  // bit 16 of the key and every flag but bit 0
        {0xFFFF, 1, {0xFFFF, 1, 0}},
        {0xABCD1234u, 3, {0x1234, 1, 1}},
        {0x20000, 0xFFFFFFFCu, {0, 0, 0}},  // only bits 0 and 1 of the flags count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "key 0x" << c.key << " flags 0x" << c.flags);
        hooks().reset();
        KVTLumoExtensionKeyPress(c.key, c.flags);
        const auto events = hooks().eventsOf("onKeyPress");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].args, c.expected);
    }
}

// A delay only arms the gate for later events. It neither holds back onBeforeStarted nor changes
// the result.
TEST_F(EntryPoints, BeforeStartedCallsItsHookAndReturnsOneWhateverTheDelay) {
    for (int32_t delay : {0, 1, 500, 99999}) {
        SCOPED_TRACE(delay);
        hooks().reset();
        setStartDelay(delay);
        EXPECT_EQ(KVTLumoExtensionBeforeStarted(), 1);
        EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onBeforeStarted"}));
        KVTLumoExtensionStarted();  // clears any armed gate for the next round
    }
}

// Started is not called here, so the gate is still armed when Stopped arrives. The reset removes
// the onBeforeStarted event from the list beforehand.
TEST_F(EntryPoints, StoppedCallsOnStoppedEvenWhileTheGateIsArmed) {
    setStartDelay(500);
    KVTLumoExtensionBeforeStarted();
    hooks().reset();
    KVTLumoExtensionStopped();
    EXPECT_EQ(hooks().names(), (std::vector<std::string>{"onStopped"}));
}

// An exception must not cross into the host. The entry point catches it, reports the hook's name
// through the host's output, and BeforeStarted still returns 1.
TEST_F(EntryPoints, AnExceptionFromAHookEndsAtTheEntryPointWithAMessage) {
    hooks().action = [](const std::string& hook) {
        if (hook == "onKeyPress" || hook == "onBeforeStarted") throw std::runtime_error("application fault");
    };
    EXPECT_NO_THROW(KVTLumoExtensionKeyPress(0x41, 0));
    EXPECT_NO_THROW(EXPECT_EQ(KVTLumoExtensionBeforeStarted(), 1));
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"onKeyPress ended with an exception\n",
                                                         "onBeforeStarted ended with an exception\n"}));
}

// The receive hooks are named apart: an exception from the long record's hook
// is its own, and the short record's hook has already run.
TEST_F(EntryPoints, AnExceptionFromAReceiveHookNamesThatHook) {
    struct Case {
        const char* throwing;
        std::vector<std::string> reached;
    };
    // A 20-byte message is longer than the 16 bytes of a short record, so it also concerns the
    // long hook. That hook runs second and is not reached when the first one throws.
    const Case cases[] = {
        {"onMessageReceived", {"onMessageReceived"}},
        {"onLongMessageReceived", {"onMessageReceived", "onLongMessageReceived"}},
    };
    unsigned char data[20] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throwing);
        hooks().reset();
        host->clear();
        const std::string throwing = c.throwing;
        // The name is captured by value, so the stored action does not depend on a variable that
        // ends with this round of the loop.
        hooks().action = [throwing](const std::string& hook) {
            if (hook == throwing) throw 42;  // not even a std::exception
        };
        EXPECT_NO_THROW(KVTLumoExtensionEveryMessage(1, 0x100, 0, 0, 20, 0, data));
        EXPECT_EQ(hooks().names(), c.reached);
        EXPECT_EQ(host->outputs(), std::vector<std::string>{throwing + " ended with an exception\n"});
    }
}

}  // namespace
}  // namespace qvtest
