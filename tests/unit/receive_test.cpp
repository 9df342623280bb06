// The receive dispatch behind KVTLumoExtensionEveryMessage.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "qorvend/extension.h"
#include "qorvend/messages.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Receive = LibraryTest;

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

// Leaves garbage where the dispatch's records will lie, so a byte the
// dispatch fails to zero shows instead of a stack that happened to be clean.
[[gnu::noinline]] void dirtyStack() {
    volatile unsigned char garbage[3 * sizeof(GenericLongMessage)];
    for (auto& byte : garbage) byte = 0xA5;
}

TEST_F(Receive, ShortAndLongRecordsByLengthAndFlags) {
    struct Case {
        int32_t length;
        int32_t flags;
        int32_t shortBytes;  // iNumDataBytes seen by onMessageReceived
        int32_t longBytes;   // by onLongMessageReceived; -1: not called
    };
    const Case cases[] = {
        {1, 0, 1, -1},
        {2, 0, 2, -1},
        {3, 0, 3, -1},
        {5, 0, 5, -1},
        {8, 0, 8, -1},
        {12, 0, 12, -1},
        {16, 0, 16, -1},
        {17, 0, 16, 17},
        {5000, 0, 16, 4096},
        {4096, 0, 16, 4096},
        {0, MSG_FLAG_LONG_FRAME, 0, 0},
        {8, MSG_FLAG_LONG_FRAME, 8, 8},
        {0, 0, 0, -1},
        {-1, 0, 0, -1},  // a negative length: nothing is read from the host's buffer
        {-1, MSG_FLAG_LONG_FRAME, 0, 0},  // the long event is not lost, and carries no bytes
        {INT32_MIN, MSG_FLAG_LONG_FRAME, 0, 0},
    };
    const auto data = pattern(5000);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " flags " << c.flags);
        hooks().reset();
        // The host's buffer is exactly as long as it says (none for a negative length),
        // so ASan catches any read beyond it.
        std::vector<unsigned char> buffer(data.begin(), data.begin() + std::max(c.length, 0));
        dirtyStack();
        KVTLumoExtensionEveryMessage(3, 0x123, 0x1122334455667788LL, -9, c.length, c.flags,
                                     buffer.empty() ? nullptr : buffer.data());

        const auto shortEvents = hooks().eventsOf("onMessageReceived");
        ASSERT_EQ(shortEvents.size(), 1u);
        const GenericMessage& m = shortEvents[0].message;
        EXPECT_EQ(m.iNetwork, 3);
        EXPECT_EQ(m.iID, 0x123u);
        EXPECT_EQ(m.iHostValue64, 0x1122334455667788LL);
        EXPECT_EQ(m.iHostValue32, -9);
        EXPECT_EQ(m.iFlags, c.flags);
        EXPECT_EQ(m.iNumDataBytes, c.shortBytes);
        std::vector<unsigned char> expectedShort(16, 0);
        std::copy_n(data.begin(), c.shortBytes, expectedShort.begin());
        EXPECT_EQ(std::vector<unsigned char>(m.btData, m.btData + 16), expectedShort);
        EXPECT_EQ(std::vector<unsigned char>(m.btDataCopy, m.btDataCopy + 16), std::vector<unsigned char>(16, 0));

        const auto longEvents = hooks().eventsOf("onLongMessageReceived");
        if (c.longBytes < 0) {
            EXPECT_TRUE(longEvents.empty());
            continue;
        }
        ASSERT_EQ(longEvents.size(), 1u);
        EXPECT_EQ(hooks().names().front(), "onMessageReceived") << "the short record comes first";
        const HookEvent& l = longEvents[0];
        EXPECT_EQ(l.longNumDataBytes, c.longBytes);
        std::vector<unsigned char> expectedLong(4096, 0);
        std::copy_n(data.begin(), c.longBytes, expectedLong.begin());
        EXPECT_EQ(l.longData, expectedLong);
        EXPECT_TRUE(l.longCopyAllZero);
        EXPECT_EQ(l.longFlags, c.flags);
    }
}

// A host that passes no buffer with a positive length: no bytes are read.
// The record then holds fewer bytes than the host's length, which makes the
// message a long one, with no bytes either.
TEST_F(Receive, NoBufferDeliversNoBytes) {
    struct Case {
        int32_t length;
        int32_t flags;
    };
    const Case cases[] = {{8, 0}, {16, 0}, {17, 0}, {4096, 0}, {8, MSG_FLAG_LONG_FRAME}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " flags " << c.flags);
        hooks().reset();
        KVTLumoExtensionEveryMessage(1, 0x123, 0, 0, c.length, c.flags, nullptr);
        const auto shortEvents = hooks().eventsOf("onMessageReceived");
        ASSERT_EQ(shortEvents.size(), 1u);
        EXPECT_EQ(shortEvents[0].message.iNumDataBytes, 0);
        EXPECT_EQ(std::vector<unsigned char>(shortEvents[0].message.btData, shortEvents[0].message.btData + 16),
                  std::vector<unsigned char>(16, 0));
        const auto longEvents = hooks().eventsOf("onLongMessageReceived");
        ASSERT_EQ(longEvents.size(), 1u);
        EXPECT_EQ(longEvents[0].longNumDataBytes, 0);
        EXPECT_EQ(longEvents[0].longData, std::vector<unsigned char>(4096, 0));
    }
}

TEST_F(Receive, ExtendedIdentifiersAreMaskedOnlyWhenEnabledAndFlagged) {
    struct Case {
        bool masking;
        uint32_t id;
        int32_t flags;
        uint32_t delivered;
    };
    const Case cases[] = {
        {false, 0xABC, MSG_FLAG_EXTENDED_ID, 0xABC},
        {true, 0xABC, MSG_FLAG_EXTENDED_ID, 0x800},
        {true, 0xABC, 0, 0xABC},
        {true, 0x80012345u, MSG_FLAG_EXTENDED_ID | MSG_FLAG_LONG_FRAME, 0x00012000u},  // bit 31 goes too
        {true, 0x7FF, MSG_FLAG_EXTENDED_ID, 0},
    };
    unsigned char data[4] = {1, 2, 3, 4};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " masking " << c.masking);
        hooks().reset();
        qorvend::messages::bMaskExtendedIds = 0;
        if (c.masking) enableExtendedIdMasking();
        // Long frame flag on every case, so the long record's identifier is checked too.
        KVTLumoExtensionEveryMessage(0, c.id, 0, 0, 4, c.flags | MSG_FLAG_LONG_FRAME, data);
        const auto events = hooks().events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].message.iID, c.delivered);
        EXPECT_EQ(events[1].longId, c.delivered);
    }
}

TEST_F(Receive, FieldsTheShortHookChangesAreCarriedIntoTheLongRecord) {
    hooks().onMessage = [](GenericMessage* m) {
        m->iNetwork = 77;
        m->iID = 0x555;
        m->iFlags |= 0x4;
        m->iHostValue64 = -1;
        m->iHostValue32 = 1234;
        m->iNumDataBytes = 2;  // length and data of the long record still come from the host
        m->btData[0] = 0xEE;
    };
    const auto data = pattern(20);
    KVTLumoExtensionEveryMessage(1, 0x100, 5, 6, 20, 0, const_cast<unsigned char*>(data.data()));
    const auto longEvents = hooks().eventsOf("onLongMessageReceived");
    ASSERT_EQ(longEvents.size(), 1u);
    const HookEvent& l = longEvents[0];
    EXPECT_EQ(l.longNetwork, 77);
    EXPECT_EQ(l.longId, 0x555u);
    EXPECT_EQ(l.longFlags, 0x4);
    EXPECT_EQ(l.longHostValue64, -1);
    EXPECT_EQ(l.longHostValue32, 1234);
    EXPECT_EQ(l.longNumDataBytes, 20);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), l.longData.begin()));
}

TEST_F(Receive, AHookThatSetsTheLongFlagOrShortensTheLengthGetsTheLongRecord) {
    unsigned char data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    hooks().onMessage = [](GenericMessage* m) { m->iFlags |= MSG_FLAG_LONG_FRAME; };
    KVTLumoExtensionEveryMessage(0, 1, 0, 0, 8, 0, data);
    hooks().onMessage = [](GenericMessage* m) { m->iNumDataBytes = 3; };
    KVTLumoExtensionEveryMessage(0, 1, 0, 0, 8, 0, data);
    EXPECT_EQ(hooks().eventsOf("onLongMessageReceived").size(), 2u);
}

}  // namespace
}  // namespace qvtest
