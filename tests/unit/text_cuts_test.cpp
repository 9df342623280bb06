// Texts cut to a buffer's limit end on a whole character: no half of a
// surrogate pair, no partial multi-byte character, and a host text that
// fills its buffer is still terminated inside it. (Double-byte code pages:
// tests/codepage.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qorvend/messages.h"
#include "qorvend/print.h"
#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

constexpr qvchar kHigh = 0xD83D;  // U+1F697 as UTF-16
constexpr qvchar kLow = 0xDE97;
const std::string kCarUtf8 = "\xF0\x9F\x9A\x97";

using TextCuts = LibraryTest;

// Host texts of all 1024 units with no terminator, as a careless host writes
// them; the caller's buffer is exactly 1024 units on the heap.
TEST_F(TextCuts, WideValueTextsThatFillTheBufferAreTerminatedAtUnit1023) {
    struct Case {
        const char* what;
        qvstring text;  // 1024 units, no terminator
        int32_t length;
        qvstring kept;
    };
    const qvstring plain(1024, QVTEXT('p'));
    const qvstring pairAcrossTheEnd = qvstring(1022, QVTEXT('q')) + kHigh + kLow;
    const qvstring pairBeforeTheEnd = qvstring(1021, QVTEXT('r')) + kHigh + kLow + QVTEXT('s');
    const Case cases[] = {
        {"plain text", plain, 1023, plain.substr(0, 1023)},
        {"a pair cut by the terminator goes whole", pairAcrossTheEnd, 1022, pairAcrossTheEnd.substr(0, 1022)},
        {"a pair before the terminator stays", pairBeforeTheEnd, 1023, pairBeforeTheEnd.substr(0, 1023)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->getSetValue = [&c](int32_t opcode, uint32_t, void* data) {
            qvchar* out = opcode == OPCODE_GET_VALUE_TEXT_AT ? static_cast<IndexedText*>(data)->pszText
                                                             : static_cast<qvchar*>(data);
            std::copy(c.text.begin(), c.text.end(), out);
            return 1;
        };
        for (const bool indexed : {false, true}) {
            auto buffer = std::make_unique<qvchar[]>(1024);
            const int32_t length = indexed ? getValueTextAtW(7, 2, buffer.get()) : getValueTextW(7, buffer.get());
            EXPECT_EQ(length, c.length) << (indexed ? "getValueTextAtW" : "getValueTextW");
            EXPECT_EQ(buffer[static_cast<size_t>(c.length)], 0);
            EXPECT_EQ(qvstring(buffer.get()), c.kept);
        }
    }
}

TEST_F(TextCuts, WideFormatsCutToTheBufferKeepSurrogatePairsWhole) {
    struct Case {
        size_t before;  // units before the pair
        int32_t formatCount, lineCount;
    };
    const Case cases[] = {
        {1021, 1023, 1021},  // the pair ends printFormatW's 1023 units; printLineW's 1022 would halve it
        {1022, 1022, 1022},  // the pair would end at unit 1024: cut in front of it
        {1020, 1023, 1022},  // no pair is halved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const qvstring text = qvstring(c.before, QVTEXT('x')) + kHigh + kLow + QVTEXT("yz");
        host->clear();
        EXPECT_EQ(printFormatW(QVTEXT("%ls"), text.c_str()), c.formatCount);
        EXPECT_EQ(printLineW(QVTEXT("%ls"), text.c_str()), c.lineCount + 1);
        const auto outputs = host->outputs();
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(toQv(outputs[0]), text.substr(0, static_cast<size_t>(c.formatCount)));
        EXPECT_EQ(toQv(outputs[1]), text.substr(0, static_cast<size_t>(c.lineCount)) + QVTEXT("\n"));
    }
}

TEST_F(TextCuts, MessageNamesCutByTheHostKeepNoHalfPair) {
    // The host fills the whole buffer of 4 units with a, b and a pair; the
    // terminator in the last unit leaves half the pair.
    host->getMessageName = [](uint32_t, uint32_t, qvchar* name, int32_t capacity) {
        const qvstring text = qvstring(QVTEXT("ab")) + kHigh + kLow + kHigh + kLow;
        std::copy_n(text.begin(), std::min<size_t>(text.size(), static_cast<size_t>(capacity)), name);
        return 1;
    };
    char name[8];
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(messageNameFromId(0x100, 0, name, 4), 1);
    EXPECT_STREQ(name, "ab") << "the host's buffer held a, b and half a pair";
}

TEST_F(TextCuts, AnsiPrintWithMinusOneRunsToTheTerminatorAndCountsIt) {
    EXPECT_EQ(printAnsiText("abc", -1), 4);
    EXPECT_EQ(printAnsiText("", -1), 1);
    const char unterminated[2] = {'u', 'v'};
    EXPECT_EQ(printAnsiText(unterminated, -2), 0);
    EXPECT_EQ(printAnsiText(unterminated, INT32_MIN), 0);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"abc", ""})) << "other negative lengths print nothing";
}

// Where the ANSI code page is UTF-8 (our POSIX default), one ANSI character
// can be a pair of UTF-16 units, and one unit several bytes.
class Utf8TextCuts : public TextCuts {
protected:
    void SetUp() override {
        TextCuts::SetUp();
        if (qorvend::platform::ansiToWide(kCarUtf8.data(), 4, nullptr, 0) != 2) {
            GTEST_SKIP() << "the ANSI code page is not UTF-8";
        }
    }
};

TEST_F(Utf8TextCuts, TheWholeCharacterLengthOfUtf8) {
    struct Case {
        std::string text;
        int length;
        int whole;
    };
    const Case cases[] = {
        {"abc", 3, 3},
        {"ab" + kCarUtf8, 6, 6},
        {"ab" + kCarUtf8, 5, 2},
        {"ab" + kCarUtf8, 3, 2},
        {"\xC3\xA9\xC3\xA9", 3, 2},
        {"\xE3\x81\x82", 2, 0},
        {"x\xFFy", 2, 2},  // an invalid byte is a character of its own
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.length));
        EXPECT_EQ(qorvend::platform::ansiWholeLength(c.text.data(), c.length), c.whole);
    }
}

TEST_F(Utf8TextCuts, AnsiFormatsCutToTheBufferEndOnAWholeCharacter) {
    // 1021 letters and a 4-byte character need 1025 bytes: printFormat keeps
    // 1023 and printLine 1022, both inside the character, so it goes whole.
    const std::string text = std::string(1021, 'x') + kCarUtf8;
    EXPECT_EQ(printFormat("%s", text.c_str()), 1021);
    EXPECT_EQ(printLine("%s", text.c_str()), 1022);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{std::string(1021, 'x'), std::string(1021, 'x') + "\n"}));
}

TEST_F(Utf8TextCuts, ValueTextsCutToALimitEndOnAWholeCharacter) {
    qvstring stored;
    host->getSetValue = [&stored](int32_t opcode, uint32_t, void* data) {
        if (opcode == OPCODE_SET_VALUE_TEXT) stored = static_cast<const qvchar*>(data);
        if (opcode == OPCODE_GET_VALUE_TEXT) std::copy(stored.c_str(), stored.c_str() + stored.size() + 1,
                                                       static_cast<qvchar*>(data));
        return 1;
    };
    // To the host: 1022 letters and a pair need 1024 units; the limit is 1023.
    const std::string longText = std::string(1022, 'a') + kCarUtf8;
    EXPECT_EQ(setValueText(1, longText.c_str(), 0), static_cast<int32_t>(longText.size()));
    EXPECT_EQ(stored, qvstring(1022, QVTEXT('a')));

    // From the host, into a caller's size: "é" is two bytes.
    stored = toQv("\xC3\xA9\xC3\xA9z");
    struct Case {
        int32_t size;
        std::string placed;
    };
    const Case cases[] = {{1, ""}, {2, "\xC3\xA9"}, {3, "\xC3\xA9"}, {4, "\xC3\xA9\xC3\xA9"}, {0, "\xC3\xA9\xC3\xA9z"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[1024];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(getValueText(1, buffer, c.size), static_cast<int32_t>(c.placed.size()));
        EXPECT_EQ(std::string(buffer), c.placed);
    }
    // The 1023-byte limit of a size of 0: 341 three-byte characters fill
    // exactly 1023 bytes, one more letter in front pushes the last one out.
    stored = toQv("w" + [] {
        std::string s;
        for (int i = 0; i < 341; ++i) s += "\xE3\x81\x82";
        return s;
    }());
    char buffer[1024];
    EXPECT_EQ(getValueText(1, buffer, 0), 1 + 340 * 3);
    EXPECT_EQ(std::strlen(buffer), 1u + 340 * 3);
}

}  // namespace
}  // namespace qvtest
