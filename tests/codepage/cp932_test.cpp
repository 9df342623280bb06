// Text conversion and formatWide with ANSI code page 932 (Japanese, double
// byte). The process must start with that code page: on POSIX with
// QORVEND_ANSI_CODEPAGE=CP932, under Wine with LC_ALL=ja_JP.UTF-8.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace qorvend::platform {
namespace {

using Text = std::basic_string<qvchar>;

struct Pair {
    const char* name;
    std::string ansi;
    Text wide;
};

// Characters that convert both ways, each one unit in UTF-16.
const std::vector<Pair>& pairs() {
    static const std::vector<Pair> table = {
        {"hiragana A, lead byte 0x82", "\x82\xA0", QVTEXT("\u3042")},
        {"kanji", "\x88\x9F", QVTEXT("\u4E9C")},
        {"0x5C is a backslash, not a yen sign", "\x5C", QVTEXT("\\")},
        {"0x5C as a trail byte is part of the character", "\x83\x5C", QVTEXT("\u30BD")},
        {"half-width katakana is one byte", "\xB1", QVTEXT("\uFF71")},
        {"a path mixing both", "C:\\\x83\x5C\\\x82\xA0.txt", QVTEXT("C:\\\u30BD\\\u3042.txt")},
    };
    return table;
}

TEST(Cp932Test, AnsiToWideTakesTwoBytesAsOneUnit) {
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.name);
        const int len = static_cast<int>(p.ansi.size());
        const int units = static_cast<int>(p.wide.size());
        EXPECT_EQ(ansiToWide(p.ansi.data(), len, nullptr, 0), units);
        EXPECT_EQ(ansiToWide(p.ansi.c_str(), -1, nullptr, 0), units + 1);

        qvchar buffer[32] = {};
        ASSERT_EQ(ansiToWide(p.ansi.c_str(), -1, buffer, 32), units + 1);
        EXPECT_EQ(Text(buffer), p.wide);
        if (units > 1) {
            EXPECT_EQ(ansiToWide(p.ansi.data(), len, buffer, units - 1), 0);
        }
    }
}

TEST(Cp932Test, WideToAnsiWritesTheDoubleByteForm) {
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.name);
        const int units = static_cast<int>(p.wide.size());
        const int len = static_cast<int>(p.ansi.size());
        EXPECT_EQ(wideToAnsi(p.wide.data(), units, nullptr, 0), len);

        char buffer[32] = {};
        ASSERT_EQ(wideToAnsi(p.wide.c_str(), -1, buffer, 32), len + 1);
        EXPECT_EQ(std::string(buffer), p.ansi);
        if (len > 1) {
            EXPECT_EQ(wideToAnsi(p.wide.data(), units, buffer, len - 1), 0);
        }
    }
}

TEST(Cp932Test, BufferTooSmallForADoubleByteCharacter) {
    char narrow[1];
    EXPECT_EQ(wideToAnsi(QVTEXT("\u3042"), 1, narrow, 1), 0);
    qvchar wide[2];
    EXPECT_EQ(ansiToWide("\x82\xA0\x82\xA2", 4, wide, 1), 0);
    EXPECT_EQ(ansiToWide("\x82\xA0\x82\xA2", 4, wide, 2), 2);
    EXPECT_EQ(Text(wide, 2), QVTEXT("\u3042\u3044"));
}

#if !defined(_WIN32)
struct Formatted {
    int result;
    Text text;
};

Formatted format(const qvchar* fmt, ...) {
    qvchar buffer[64];
    va_list args;
    va_start(args, fmt);
    const int result = formatWide(buffer, 64, fmt, args);
    va_end(args);
    return {result, result >= 0 ? Text(buffer) : Text()};
}

// Our own formatter converts %s arguments through the ANSI code page; the C
// runtime's wide formatter on Windows widens them byte by byte.
TEST(Cp932PosixTest, NarrowStringArgumentsCountUnits) {
    struct Case {
        const char* name;
        Formatted actual;
        Text expected;
    };
    const std::vector<Case> cases = {
        {"one character", format(QVTEXT("%s"), "\x82\xA0"), QVTEXT("\u3042")},
        {"width counts units", format(QVTEXT("%3s|"), "\x82\xA0"), QVTEXT("  \u3042|")},
        {"left-aligned", format(QVTEXT("%-3s|"), "\x82\xA0"), QVTEXT("\u3042  |")},
        {"precision counts units", format(QVTEXT("%.1s"), "\x82\xA0\x82\xA2"), QVTEXT("\u3042")},
        {"trail byte 0x5C", format(QVTEXT("[%s]"), "\x83\x5C\\"), QVTEXT("[\u30BD\\]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual.text, c.expected);
        EXPECT_EQ(c.actual.result, static_cast<int>(c.expected.size()));
    }
}

// Replacements: the system's own tables differ here (best-fit characters,
// other default characters), so only our layer is held to them.
TEST(Cp932PosixTest, UnconvertibleAndInvalidTextIsReplaced) {
    char narrow[8] = {};
    EXPECT_EQ(wideToAnsi(u"a\u0E01b", 3, narrow, 8), 3);  // Thai has no CP932 form
    EXPECT_EQ(std::string(narrow, 3), "a?b");
    EXPECT_EQ(wideToAnsi(u"\U0001F600", 2, narrow, 8), 2);  // one '?' a unit
    EXPECT_EQ(std::string(narrow, 2), "??");

    char16_t wide[8] = {};
    EXPECT_EQ(ansiToWide("a\x82", 2, wide, 8), 2);  // a lead byte at the end
    EXPECT_EQ(std::u16string(wide, 2), u"a\uFFFD");
    EXPECT_EQ(ansiToWide("\x82 b", 3, wide, 8), 3);  // a lead byte without its trail byte
    EXPECT_EQ(std::u16string(wide, 3), u"\uFFFD b");
}

TEST(Cp932PosixTest, CharacterArgumentIsOneByteOfTheCodePage) {
    const Formatted halfWidth = format(u"%c", 0xB1);
    EXPECT_EQ(halfWidth.text, u"\uFF71");
    EXPECT_EQ(halfWidth.result, 1);
    const Formatted lead = format(u"%c|", 0x82);  // a lead byte alone is incomplete
    EXPECT_EQ(lead.text, u"\uFFFD|");
}
#endif

}  // namespace
}  // namespace qorvend::platform
