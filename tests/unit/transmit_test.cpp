// Generic transmit and the message-name look-ups.
#include <gtest/gtest.h>

#include <cstring>

#include "qorvend/messages.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Transmit = LibraryTest;

// Flag 0x20 is added when the identifier has bits set from 11 to 28. A long frame adds 0x1000, and
// a non-zero option adds 0x4000 as well: identifier 0x900 with option 1 gives 0x20 + 0x1000 +
// 0x4000 = 0x5020. Flags that the caller has set are kept, so 0x4 becomes 0x24.
TEST_F(Transmit, FlagsHandedToTheHost) {
    enum Op { Short, Long, LongFrame };
    struct Case {
        Op op;
        uint32_t id;
        int32_t flags;
        // Used only by LongFrame; any non-zero value counts, as the case with -7 shows.
        int32_t option;
        int32_t handed;
    };
    const Case cases[] = {
        {Short, 0x7FF, 0, 0, 0},
        {Short, 0x800, 0, 0, 0x20},
        {Short, 0x80000123u, 0, 0, 0},  // bit 31 and bits below 11 only: standard
        {Short, 0x1FFFFFFF, 0x20, 0, 0x20},
        {Short, 0x100, 0x8001, 0, 0x8001},  // other bits pass through
        {Long, 0x12345, 0x4, 0, 0x24},
        {LongFrame, 0x100, 0, 0, 0x1000},
        {LongFrame, 0x100, 0, 1, 0x5000},
        {LongFrame, 0x900, 0, 1, 0x5020},
        {LongFrame, 0x100, 0, -7, 0x5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id << " flags 0x" << c.flags);
        host->clear();
        // Set after the clear, with a value that no transmit function would produce by itself.
        host->defaultResult = 0x5EED;
        GenericMessage s{};
        GenericLongMessage l{};
        // Both records are filled alike, but their lengths and data patterns differ, so the call
        // shows which one was sent.
        s.iNetwork = l.iNetwork = 4;
        s.iID = l.iID = c.id;
        s.iFlags = l.iFlags = c.flags;
        s.iNumDataBytes = 3;
        l.iNumDataBytes = 300;
        std::memset(s.btData, 0xA5, sizeof s.btData);
        std::memset(l.btData, 0x5A, sizeof l.btData);
        const int32_t result = c.op == Short  ? transmitGenericMessage(&s)
                               : c.op == Long ? transmitGenericLongMessage(&l)
                                              : transmitLongFrame(&l, c.option);
        EXPECT_EQ(result, 0x5EED);
        const auto calls = host->callsTo("transmitMessage");
        ASSERT_EQ(calls.size(), 1u);
        const int64_t length = c.op == Short ? 3 : 300;
        // The identifier is handed on whole, with bit 31 still set where the case has it; only the
        // flags are computed.
        EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{4, c.id, length, c.handed}));
        // The host gets the address of the data inside the caller's record, not a copy.
        EXPECT_EQ(calls[0].pointers.at(0), c.op == Short ? static_cast<const void*>(s.btData) : l.btData);
        EXPECT_EQ(c.op == Short ? s.iFlags : l.iFlags, c.flags) << "the record is not changed";
    }
}

// An extended identifier loses its low 11 bits and its top bits: 0xABC and 0x80000ABC are both
// looked up as 0x800. Without bits from 11 to 28 the identifier is passed on unchanged, top bits
// included, as with 0xE0000123. The masking switch makes no difference to these look-ups.
TEST_F(Transmit, NameLookUpsAskForTheMaskedIdentifier) {
    for (bool masking : {false, true}) {
        qorvend::messages::bMaskExtendedIds = masking ? 1 : 0;
        for (auto [id, asked] : {std::pair<uint32_t, uint32_t>{0xABC, 0x800}, {0x7FF, 0x7FF},
                                 {0x80000ABCu, 0x800}, {0xE0000123u, 0xE0000123u}}) {
            SCOPED_TRACE(testing::Message() << std::hex << id << " masking " << masking);
            host->clear();
            qvchar wide[8];
            char ansi[8];
            messageNameFromIdW(id, 77, wide, 8);
            // The second argument differs from the wide call's, so the two recorded calls cannot
            // be confused.
            messageNameFromId(id, 78, ansi, 8);
            const auto calls = host->callsTo("getMessageName");
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{asked, 77, 8}));
            // The wide form lets the host write straight into the caller's buffer.
            EXPECT_EQ(calls[0].pointers.at(0), wide);
            EXPECT_EQ(calls[1].ints, (std::vector<int64_t>{asked, 78, 8}));
        }
    }
}

// The result 42 must not be reduced to 1, even though the tests of the ANSI form use 1 for a name
// found.
TEST_F(Transmit, WideLookUpPassesTheHostsResultOn) {
    host->getMessageName = [](uint32_t, uint32_t, qvchar* name, int32_t) {
        name[0] = QVTEXT('M');
        name[1] = 0;
        return 42;
    };
    qvchar name[4] = {};
    EXPECT_EQ(messageNameFromIdW(1, 0, name, 4), 42);
    EXPECT_EQ(toUtf8(name), "M");
}

// The capacity counts bytes and includes the terminator: 11 holds the ten letters of EngineData, 6
// holds five. In UTF-8, a capacity of 5 leaves four bytes for a text of two, one and two bytes, so
// the last character is dropped whole and three bytes remain.
TEST_F(Transmit, AnsiLookUpConvertsAndCutsToTheBuffer) {
    struct Case {
        std::string hostName;  // UTF-8
        int32_t capacity;
        std::string expected;
    };
    const Case cases[] = {
        {"EngineData", 16, "EngineData"},
        {"EngineData", 11, "EngineData"},  // exactly fits with its terminator
        {"EngineData", 6, "Engin"},
        {"EngineData", 1, ""},
#if !defined(_WIN32)
        // UTF-8 here: a character is never cut in half.
        {"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"},
        {"\xC3\xA9t\xC3\xA9", 5, "\xC3\xA9t"},
        {"\xF0\x9F\x9A\x97!", 5, "\xF0\x9F\x9A\x97"},
        {"\xF0\x9F\x9A\x97!", 4, ""},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName + " in " + std::to_string(c.capacity));
        const qvstring name = toQv(c.hostName);
        host->getMessageName = [&](uint32_t, uint32_t, qvchar* buffer, int32_t capacity) {
            // The host writes the whole name when it fits, else fills the buffer
            // without a terminator (the library terminates it).
            const size_t n = std::min(name.size() + 1, static_cast<size_t>(capacity));
            std::memcpy(buffer, name.c_str(), n * sizeof(qvchar));
            return 1;
        };
        // Eight bytes more than the wrapper is told about, filled with a marker that the loop
        // below checks.
        std::vector<char> out(static_cast<size_t>(c.capacity) + 8, '#');
        EXPECT_EQ(messageNameFromId(1, 2, out.data(), c.capacity), 1);
        EXPECT_EQ(std::string(out.data()), c.expected);
        for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i) {
            ASSERT_EQ(out[i], '#') << "written beyond iMaxChars at " << i;
        }
    }
}

// The handler writes a letter and still reports failure. The caller's text survives only if the
// host's result is checked before anything is copied out.
TEST_F(Transmit, AnsiLookUpWithoutANameLeavesTheBufferUntouched) {
    host->getMessageName = [](uint32_t, uint32_t, qvchar* buffer, int32_t) {
        buffer[0] = QVTEXT('x');
        return 0;
    };
    char out[8] = "keep";
    EXPECT_EQ(messageNameFromId(1, 2, out, 8), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(messageNameFromId(1, 2, out, 0), 0) << "no room even for a terminator";
    EXPECT_STREQ(out, "keep");
}

}  // namespace
}  // namespace qvtest
