// Text conversion (ansiToWide, wideToAnsi) and formatWide.
//
// The tests outside the POSIX guards hold on Windows too, where the calls are
// the Win32 and C runtime functions: they keep to ASCII, %d and %ls. The
// POSIX tests expect the default ANSI code page, UTF-8, so the process runs
// without QORVEND_ANSI_CODEPAGE (or with a name iconv does not know, which
// falls back to UTF-8).
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qorvend::platform {
namespace {

using Text = std::basic_string<qvchar>;

// --- Conversion helpers ----------------------------------------------------

// One call of ansiToWide or wideToAnsi. capacity < 0 passes a null buffer
// (with capacity 0); otherwise the buffer has `capacity` units followed by a
// guard that must stay untouched.
template <class In, class Out>
struct ConversionCase {
    // Shown through SCOPED_TRACE, so a failing check in the shared loop still tells which row it
    // came from.
    const char* name;
    // An owning string rather than a pointer, so a row can carry embedded zeros, and data() is
    // still followed by a terminator for the rows that pass a length of -1.
    std::basic_string<In> src;
    // Length in source units, or -1 to convert through the terminator, which then counts as one
    // unit of the result: "abc" with -1 gives 4.
    int srcLen;
    int capacity;
    // The exact return value. 0 covers both a zero-length source and a buffer that is too small,
    // because the functions return no partial count.
    int expected;
    // Left empty in query and refusal rows, where the runner compares no text.
    std::basic_string<Out> expectedOut;  // the first `expected` units written
};

// Marks a row that passes a null pointer. The runner turns it into capacity 0, so the converter
// does not see the -1; a truly negative capacity has its own test,
// RefusesNullSourceAndNegativeCapacity.
constexpr int kNullBuffer = -1;

// Runs one conversion per row, in either direction. The return value and the guard are checked for
// every row, the converted text only where the row expects some to be written.
template <class In, class Out, class Convert>
void runConversionCases(const std::vector<ConversionCase<In, Out>>& cases, Convert convert) {
    const Out guard = static_cast<Out>(0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t cap = c.capacity < 0 ? 0 : static_cast<size_t>(c.capacity);
        // The four extra units also keep the vector from being empty at capacity 0. That row
        // therefore passes a real pointer, which makes it a different case from the null buffer.
        std::vector<Out> buffer(cap + 4, guard);
        const int result = convert(c.src.data(), c.srcLen, c.capacity < 0 ? nullptr : buffer.data(),
                                   c.capacity < 0 ? 0 : c.capacity);
        EXPECT_EQ(result, c.expected);
        // A query returns a count without writing, and a refused call returns 0, so in both cases
        // the buffer holds nothing to compare.
        if (c.capacity > 0 && c.expected > 0) {
            EXPECT_EQ(std::basic_string<Out>(buffer.data(), static_cast<size_t>(result)),
                      c.expectedOut);
        }
        // Starts at the capacity, so units below it that lie past the result are not checked. With
        // capacity 0 the loop covers the whole buffer, which is how the "writes nothing" rows are
        // proved.
        for (size_t i = cap; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], guard) << "written past the capacity at " << i;
        }
    }
}

// The concrete parameter type lets a test pass a bare braced list of rows; the template could not
// deduce In and Out from one.
void runAnsiToWide(const std::vector<ConversionCase<char, qvchar>>& cases) {
    runConversionCases(cases, ansiToWide);
}

// The same wrapper for the other direction, with the unit types swapped: sources are qvchar and
// results are char.
void runWideToAnsi(const std::vector<ConversionCase<qvchar, char>>& cases) {
    runConversionCases(cases, wideToAnsi);
}

// --- Formatting helpers ----------------------------------------------------

// formatWide into a buffer of `cap` units followed by a guard.
struct Formatted {
    // The return value of formatWide: the full length without the terminator, even when the text
    // was cut, or a negative number when the format is refused.
    int result = 0;
    // Stays empty when no terminator is found, so an empty text means an empty result only
    // together with `terminated`.
    Text text;                // the buffer up to its terminator
    bool terminated = false;  // a terminator lies within the capacity
    bool guardIntact = true;  // nothing was written past the capacity
};

// Must not be zero: the buffer is filled with it beforehand, so a zero found later can only have
// been written by formatWide.
constexpr qvchar kGuardUnit = 0x5A5A;

// Turns a plain argument list into the va_list that formatWide takes and records what happened,
// without any test assertion of its own. That lets it run inside a table row or on a worker
// thread. Since the buffer always has spare units, a cap of 0 still passes a non-null pointer
// here; null-buffer queries are tested separately.
Formatted formatWithCap(size_t cap, const qvchar* format, ...) {
    std::vector<qvchar> buffer(cap + 8, kGuardUnit);
    va_list args;
    va_start(args, format);
    Formatted f;
    f.result = formatWide(buffer.data(), cap, format, args);
    va_end(args);
    // The search ends at cap. A terminator written beyond it leaves `terminated` false, and the
    // guard check below reports the stray write.
    for (size_t i = 0; i < cap; ++i) {
        if (buffer[i] == 0) {
            f.terminated = true;
            f.text.assign(buffer.data(), i);
            break;
        }
    }
    for (size_t i = cap; i < buffer.size(); ++i) {
        // Only units from cap onwards count as guard; what formatWide leaves between the
        // terminator and cap is not judged.
        if (buffer[i] != kGuardUnit) f.guardIntact = false;
    }
    return f;
}

// One row of a formatting table. The call to formatWide has already happened when the row is
// built, so the runner just compares stored results.
struct FormatCase {
    // The narrow spelling of the format, kept for the failure trace; the call itself used the
    // QVTEXT form of the same literal.
    const char* format;
    Formatted actual;
    Text expected;
};

// A row: the expected text, the format and its arguments, formatted into a
// buffer with plenty of room.
#define FORMAT_CASE(expected, format, ...)                                     \
    FormatCase {                                                               \
        format, formatWithCap(256, QVTEXT(format) __VA_OPT__(, ) __VA_ARGS__), \
            QVTEXT(expected)                                                   \
    }

// Requires the returned length to equal the expected text's length, so it suits rows whose text
// fits the 256 units of FORMAT_CASE, terminator included. Truncated and refused formats need their
// own tests.
void runFormatCases(const std::vector<FormatCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.actual.text, c.expected);
        EXPECT_EQ(c.actual.result, static_cast<int>(c.expected.size()));
        EXPECT_TRUE(c.actual.terminated);
        EXPECT_TRUE(c.actual.guardIntact);
    }
}

// --- Conversions that hold on every platform -------------------------------

TEST(AnsiToWideTest, CountsQueriesAndBufferSizes) {
    // The rows for "abc" fix the counting rules. With length 3 the result is 3 and no terminator
    // is added; with -1 the terminator is converted too, so the result is 4 and a buffer of 3 is
    // refused with 0. A zero inside an explicit length is an ordinary character, so "a\0b" with
    // length 3 gives 3. The strings with embedded or final zeros are built with a length, as the
    // pointer constructor would stop at the first zero.
    runAnsiToWide({
        {"exact buffer", "abc", 3, 3, 3, QVTEXT("abc")},
        {"larger buffer", "abc", 3, 10, 3, QVTEXT("abc")},
        {"query with a null buffer", "abc", 3, kNullBuffer, 3, {}},
        {"query with capacity 0 writes nothing", "abc", 3, 0, 3, {}},
        {"buffer one too small", "abc", 3, 2, 0, {}},
        {"through the terminator", "abc", -1, 10, 4, Text(QVTEXT("abc"), 4)},
        {"query through the terminator", "abc", -1, kNullBuffer, 4, {}},
        {"no room for the terminator", "abc", -1, 3, 0, {}},
        {"empty text through its terminator", "", -1, 4, 1, Text(1, 0)},
        {"zero length", "abc", 0, 10, 0, {}},
        {"embedded zero with a length", std::string("a\0b", 3), 3, 3, 3, Text(QVTEXT("a\0b"), 3)},
        {"length stops early", "abcdef", 2, 10, 2, QVTEXT("ab")},
    });
}

// The same rules as for ansiToWide, so callers can size and fill buffers alike in both directions:
// query first, then pass at least that many units.
TEST(WideToAnsiTest, CountsQueriesAndBufferSizes) {
    runWideToAnsi({
        {"exact buffer", QVTEXT("abc"), 3, 3, 3, "abc"},
        {"query with a null buffer", QVTEXT("abc"), 3, kNullBuffer, 3, {}},
        {"query with capacity 0 writes nothing", QVTEXT("abc"), 3, 0, 3, {}},
        {"buffer one too small", QVTEXT("abc"), 3, 2, 0, {}},
        {"through the terminator", QVTEXT("abc"), -1, 10, 4, std::string("abc", 4)},
        {"query through the terminator", QVTEXT("abc"), -1, kNullBuffer, 4, {}},
        {"no room for the terminator", QVTEXT("abc"), -1, 3, 0, {}},
        {"zero length", QVTEXT("abc"), 0, 10, 0, {}},
        {"embedded zero with a length", Text(QVTEXT("a\0b"), 3), 3, 3, 3, std::string("a\0b", 3)},
    });
}

// The lengths and buffers are otherwise usable, so the 0 can only come from the null source or the
// negative capacity. A capacity of -1 is not a query; that takes capacity 0.
TEST(TextConversionTest, RefusesNullSourceAndNegativeCapacity) {
    qvchar wide[8];
    char narrow[8];
    EXPECT_EQ(ansiToWide(nullptr, 3, wide, 8), 0);
    EXPECT_EQ(wideToAnsi(nullptr, 3, narrow, 8), 0);
    EXPECT_EQ(ansiToWide("abc", 3, wide, -1), 0);
    EXPECT_EQ(wideToAnsi(QVTEXT("abc"), 3, narrow, -1), 0);
}

// --- Formatting that holds on every platform -------------------------------

TEST(FormatWideTest, IntegersAndWideStringsWithWidthAndPrecision) {
    const qvchar* abc = QVTEXT("abc");
    // Precision applies first, then width. "%5.3d" of 7 becomes 007 and then gets two spaces;
    // "%5.1ls" takes one unit of abc and pads it with four. A negative width given through * means
    // left alignment, so -4 with 7 gives "7" and three spaces. A precision longer than the string,
    // as in "%.9ls", adds nothing. INT_MIN is included because its magnitude does not fit in an
    // int.
    runFormatCases({
        FORMAT_CASE("plain text", "plain text"),
        FORMAT_CASE("100%", "100%%"),
        FORMAT_CASE("42", "%d", 42),
        FORMAT_CASE("-42", "%i", -42),
        FORMAT_CASE("   42", "%5d", 42),
        FORMAT_CASE("42   |", "%-5d|", 42),
        FORMAT_CASE("00042", "%05d", 42),
        FORMAT_CASE("-0042", "%05d", -42),
        FORMAT_CASE("+42", "%+d", 42),
        FORMAT_CASE("007", "%.3d", 7),
        FORMAT_CASE("  007", "%5.3d", 7),
        FORMAT_CASE("   7", "%*d", 4, 7),
        FORMAT_CASE("7   |", "%*d|", -4, 7),
        FORMAT_CASE("-2147483648", "%d", INT_MIN),
        FORMAT_CASE("abc", "%ls", abc),
        FORMAT_CASE("  abc", "%5ls", abc),
        FORMAT_CASE("abc  |", "%-5ls|", abc),
        FORMAT_CASE("ab", "%.2ls", abc),
        FORMAT_CASE("    a", "%5.1ls", abc),
        FORMAT_CASE("ab", "%.*ls", 2, abc),
        FORMAT_CASE("abc", "%.9ls", abc),
        FORMAT_CASE("", "%.0ls", abc),
        FORMAT_CASE("(null)", "%ls", static_cast<const qvchar*>(nullptr)),
        FORMAT_CASE("1:abc:-2", "%d:%ls:%d", 1, abc, -2),
    });
}

// The capacity includes the terminator, so at most cap - 1 units of text are kept: cap 9 holds the
// eight units "12345-ab", and 10 is the first that holds all nine. A caller can detect a cut text
// by a result not less than the capacity.
TEST(FormatWideTest, TruncatesToTheCapacityAndReturnsTheFullLength) {
    struct Case {
        size_t cap;
        // The first cap - 1 units of the full text, or all of it when there is room.
        Text expected;
    };
    // "12345-abc" needs 9 units.
    const std::vector<Case> cases = {
        {1, QVTEXT("")},
        {2, QVTEXT("1")},
        {5, QVTEXT("1234")},
        {9, QVTEXT("12345-ab")},
        {10, QVTEXT("12345-abc")},
        {64, QVTEXT("12345-abc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap);
        const Formatted f = formatWithCap(c.cap, QVTEXT("%d-%ls"), 12345, QVTEXT("abc"));
        // The same 9 for every capacity, including 1, where only the terminator fits.
        EXPECT_EQ(f.result, 9);
        EXPECT_TRUE(f.terminated);
        EXPECT_EQ(f.text, c.expected);
        EXPECT_TRUE(f.guardIntact);
    }
}

TEST(FormatWideTest, PaddingPastTheCapacityIsCountedNotWritten) {
    const Formatted f = formatWithCap(4, QVTEXT("%20d|%-20ls|"), 5, QVTEXT("x"));
    // Both fields are 20 wide and each is followed by a bar: 20 + 1 + 20 + 1 = 42. Of these, three
    // spaces and the terminator fit in the four units.
    EXPECT_EQ(f.result, 42);
    EXPECT_EQ(f.text, QVTEXT("   "));
    EXPECT_TRUE(f.guardIntact);
}

#if !defined(_WIN32)

// --- POSIX: the default code page, UTF-8 -----------------------------------

TEST(AnsiToWideUtf8Test, ConvertsAndReplacesInvalidInput) {
    // Incomplete input depends on what follows it. E6 97 at the very end of the source gives one
    // replacement, but when the terminator is converted too, the zero shows the sequence to be
    // broken and each of the two bytes gets its own, so the result is 2 + 1 = 3. Pairs are never
    // split: with room for one unit the call returns 0. Literals such as "a\xFF" "b" are written
    // in two parts because a hex escape would otherwise take the b as another digit.
    runAnsiToWide({
        {"two-byte character", "\xC3\xA9", 2, 4, 1, u"\u00E9"},
        {"three-byte characters", "\xE6\x97\xA5\xE6\x9C\xAC", 6, 4, 2, u"\u65E5\u672C"},
        {"non-BMP character is a pair", "\xF0\x9F\x98\x80", 4, 4, 2, u"\U0001F600"},
        {"query counts a pair as two", "\xF0\x9F\x98\x80", -1, kNullBuffer, 3, {}},
        {"no room for the second unit of a pair", "\xF0\x9F\x98\x80", 4, 1, 0, {}},
        {"lone continuation byte", "\x80", 1, 4, 1, u"\uFFFD"},
        {"invalid byte between letters", "a\xFF" "b", 3, 4, 3, u"a\uFFFDb"},
        {"overlong form, one replacement a byte", "\xC0\xAF", 2, 4, 2, u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", 3, 4, 3, u"\uFFFD\uFFFD\uFFFD"},
        {"incomplete character at the end", "a\xE6\x97", 3, 4, 2, u"a\uFFFD"},
        {"length cuts a character", "\xE6\x97\xA5", 2, 4, 1, u"\uFFFD"},
        {"cut character before the terminator, one replacement a byte", "\xE6\x97", -1, 4, 3,
         std::u16string(u"\uFFFD\uFFFD\0", 3)},
        {"query counts replacements", "\xFF\xFE" "ab", 4, kNullBuffer, 4, {}},
    });
}

TEST(WideToAnsiUtf8Test, ConvertsAndReplacesLoneSurrogates) {
    runWideToAnsi({
        {"two-byte character", u"\u00E9", 1, 4, 2, "\xC3\xA9"},
        {"pair becomes one four-byte character", u"\U0001F600", 2, 4, 4, "\xF0\x9F\x98\x80"},
        {"query through the terminator", u"\u00E9\U0001F600", -1, kNullBuffer, 7, {}},
        {"buffer too small for a character", u"\u00E9", 1, 1, 0, {}},
        {"lone high surrogate at the end", {u'a', 0xD83D}, 2, 4, 2, "a?"},
        {"lone high surrogate before a letter", {0xD83D, u'b'}, 2, 4, 2, "?b"},
        {"lone low surrogate", {0xDE00, u'c'}, 2, 4, 2, "?c"},
        {"reversed pair", {0xDE00, 0xD83D}, 2, 4, 2, "??"},
        {"length cuts a pair", u"\U0001F600", 1, 4, 1, "?"},
    });
}

TEST(TextConversionUtf8Test, LongTextRoundTripsWithExactCounts) {
    // Longer than the converter's internal chunks, mixing one-, two- and
    // three-byte characters and pairs.
    std::string narrow;
    // Built next to the narrow text from its own literals, so neither direction is checked merely
    // against the output of the other.
    std::u16string wide;
    for (int i = 0; i < 700; ++i) {
        // Ten bytes and five units per round, so 7000 bytes and 3500 units in all. Since 1, 2, 3
        // and 4 byte characters alternate, chunk limits are likely to fall inside one.
        narrow += "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
        wide += u"a\u00E9\u65E5\U0001F600";
    }
    const int narrowLen = static_cast<int>(narrow.size());
    const int wideLen = static_cast<int>(wide.size());

    // A fatal check, because the buffers and capacities below rely on this count being right.
    ASSERT_EQ(ansiToWide(narrow.data(), narrowLen, nullptr, 0), wideLen);
    std::u16string toWide(static_cast<size_t>(wideLen), u'\0');
    ASSERT_EQ(ansiToWide(narrow.data(), narrowLen, toWide.data(), wideLen), wideLen);
    EXPECT_EQ(toWide, wide);
    // One unit less than needed must refuse the whole text instead of returning a shortened count.
    // The buffer was already compared, so it no longer matters what this call leaves in it.
    EXPECT_EQ(ansiToWide(narrow.data(), narrowLen, toWide.data(), wideLen - 1), 0);

    ASSERT_EQ(wideToAnsi(wide.data(), wideLen, nullptr, 0), narrowLen);
    std::string toNarrow(static_cast<size_t>(narrowLen), '\0');
    ASSERT_EQ(wideToAnsi(wide.data(), wideLen, toNarrow.data(), narrowLen), narrowLen);
    EXPECT_EQ(toNarrow, narrow);
    // The last character takes four bytes, so one byte less cuts into it, and the result is still
    // 0.
    EXPECT_EQ(wideToAnsi(wide.data(), wideLen, toNarrow.data(), narrowLen - 1), 0);
}

// ASCII runs convert a word at a time up to the first other character: that
// character at every offset of a word (and past the last whole word) must
// come out the same, with exact counts and exact buffer limits.
TEST(TextConversionUtf8Test, TheFirstNonAsciiCharacterAtEveryOffset) {
    // With 25 characters, eight-byte words leave a remainder in both directions, so the last
    // offsets also reach the code that handles what is left after the whole words.
    for (size_t at = 0; at < 25; ++at) {
        SCOPED_TRACE(testing::Message() << "at " << at);
        std::string narrow(25, 'k');
        // Replaces one byte by two, so the narrow text has 26 bytes while the wide text keeps 25
        // units. An error in counting the ASCII run before the character would show in these exact
        // lengths.
        narrow.replace(at, 1, "\xC3\xA9");
        std::u16string wide(25, u'k');
        wide[at] = u'\u00E9';
        const int narrowLen = static_cast<int>(narrow.size());
        const int wideLen = static_cast<int>(wide.size());

        std::u16string toWide(static_cast<size_t>(wideLen), u'\0');
        ASSERT_EQ(ansiToWide(narrow.data(), narrowLen, nullptr, 0), wideLen);
        ASSERT_EQ(ansiToWide(narrow.data(), narrowLen, toWide.data(), wideLen), wideLen);
        EXPECT_EQ(toWide, wide);
        EXPECT_EQ(ansiToWide(narrow.data(), narrowLen, toWide.data(), wideLen - 1), 0);

        std::string toNarrow(static_cast<size_t>(narrowLen), '\0');
        ASSERT_EQ(wideToAnsi(wide.data(), wideLen, nullptr, 0), narrowLen);
        ASSERT_EQ(wideToAnsi(wide.data(), wideLen, toNarrow.data(), narrowLen), narrowLen);
        EXPECT_EQ(toNarrow, narrow);
        // 25 bytes are enough for the characters counted singly but not for the two-byte one, so
        // the call must return 0 at every offset.
        EXPECT_EQ(wideToAnsi(wide.data(), wideLen, toNarrow.data(), narrowLen - 1), 0);
    }
}

// Four threads repeat the same conversion, so converter state shared between calls without
// protection would show up as a wrong count or text.
TEST(TextConversionUtf8Test, ThreadsConvertAtTheSameTime) {
    const char* narrow = "x\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xFFy";
    // Seven units: x, two single characters, a pair, the replacement for the FF byte, and y. With
    // the terminator ansiToWide must return 8, well within the 16 units of the buffer.
    const std::u16string wide = u"x\u00E9\u65E5\U0001F600\uFFFDy";
    // Shared by all the threads, hence atomic; the loops count mismatches here and the test
    // asserts once at the end.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures by reference, which holds because the threads are joined before narrow, wide
        // and failures go out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                char16_t buffer[16];
                const int n = ansiToWide(narrow, -1, buffer, 16);
                // The count is tested first: the buffer is uninitialised, and after a wrong count
                // the || keeps it from being read as a terminated string.
                if (n != static_cast<int>(wide.size()) + 1 || std::u16string(buffer) != wide) {
                    ++failures;
                }
                const Formatted f = formatWithCap(16, u"%s", narrow);
                if (f.text != wide) ++failures;
            }
        });
    }
    // Needed before the count is read, so that it is final, and before the vector is destroyed,
    // since destroying a thread that is still joinable ends the process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- POSIX: formatWide beyond the common subset -----------------------------

TEST(FormatWidePosixTest, EveryConversionWithFlagsWidthAndPrecision) {
    // Some rows combine rules that are easy to break apart. A precision turns off the 0 flag for
    // integers, so "%08.3d" of -5 is padded with spaces. The 0x prefix is not part of the
    // precision: "%#.5x" of 0xAB has five digits after it. Short lengths reduce the argument
    // first: 257 as hh is 1, and 70000 as an unsigned short is 70000 - 65536 = 4464. A negative
    // precision through * counts as none. Infinity is padded with spaces even with the 0 flag.
    runFormatCases({
        // d i and their lengths
        FORMAT_CASE("+005", "%+.3d", 5),
        FORMAT_CASE(" 5", "% d", 5),
        FORMAT_CASE("+5", "%+ d", 5),
        FORMAT_CASE("    -005", "%08.3d", -5),
        FORMAT_CASE("-0000005", "%08d", -5),
        FORMAT_CASE("", "%.0d", 0),
        FORMAT_CASE("+", "%+.0d", 0),
        FORMAT_CASE("    |", "%4.0d|", 0),
        FORMAT_CASE("42", "%.*d", -1, 42),
        FORMAT_CASE("1", "%hhd", 257),
        FORMAT_CASE("-1", "%hhi", 255),
        FORMAT_CASE("1", "%hd", 65537),
        FORMAT_CASE("-9223372036854775808", "%lld", LLONG_MIN),
#if LONG_MAX > INT32_MAX
        FORMAT_CASE("-9223372036854775807", "%ld", -LONG_MAX),
#else  // long is 32 bits (32-bit x86)
        FORMAT_CASE("-2147483647", "%ld", -LONG_MAX),
#endif
        FORMAT_CASE("9223372036854775807", "%jd", INTMAX_MAX),
        FORMAT_CASE("-3", "%zd", static_cast<std::make_signed_t<size_t>>(-3)),
        FORMAT_CASE("-3", "%td", static_cast<ptrdiff_t>(-3)),
        // u o x X
        FORMAT_CASE("4294967295", "%u", UINT_MAX),
        FORMAT_CASE("4294967295", "%+u", UINT_MAX),
        FORMAT_CASE("010", "%#o", 8u),
        FORMAT_CASE("00010", "%#.5o", 8u),
        FORMAT_CASE("0", "%#.0o", 0u),
        FORMAT_CASE("0xff", "%#x", 255u),
        FORMAT_CASE("0XFF", "%#X", 255u),
        FORMAT_CASE("0x000000ff", "%#010x", 255u),
        FORMAT_CASE("0x000ab", "%#.5x", 0xABu),
        FORMAT_CASE("0", "%#x", 0u),
        FORMAT_CASE("   0000ab", "%09.6x", 0xABu),
        FORMAT_CASE("ff", "%hhx", 0x1FFu),
        FORMAT_CASE("4464", "%hu", 70000u),
#if LONG_MAX > INT32_MAX
        FORMAT_CASE("ffffffffffffffff", "%lx", ULONG_MAX),
#else  // long is 32 bits (32-bit x86)
        FORMAT_CASE("ffffffff", "%lx", ULONG_MAX),
#endif
        FORMAT_CASE("18446744073709551615", "%llu", ULLONG_MAX),
        FORMAT_CASE("1777777777777777777777", "%jo", UINTMAX_MAX),
        FORMAT_CASE("123", "%zu", static_cast<size_t>(123)),
        FORMAT_CASE("7b", "%tx", static_cast<ptrdiff_t>(123)),
        // c
        FORMAT_CASE("A", "%c", 'A'),
        FORMAT_CASE("  A|", "%3c|", 'A'),
        FORMAT_CASE("A  |", "%-3c|", 'A'),
        FORMAT_CASE("\u3042", "%lc", 0x3042),
        // s
        FORMAT_CASE("abc", "%s", "abc"),
        FORMAT_CASE("  abc|ab   |", "%5s|%-5.2s|", "abc", "abc"),
        FORMAT_CASE("(null)", "%s", static_cast<const char*>(nullptr)),
        FORMAT_CASE("(null)  |", "%-8ls|", static_cast<const char16_t*>(nullptr)),
        // p
        FORMAT_CASE("0x1234", "%p", reinterpret_cast<void*>(0x1234)),
        FORMAT_CASE("    0x1234|0x1234    |", "%10p|%-10p|", reinterpret_cast<void*>(0x1234),
                    reinterpret_cast<void*>(0x1234)),
        // e E f F g G a A
        FORMAT_CASE("3.14", "%.2f", 3.14159),
        FORMAT_CASE("   3.142", "%8.3f", 3.14159),
        FORMAT_CASE("3.1     |", "%-8.1f|", 3.14159),
        FORMAT_CASE("-000003.50", "%010.2f", -3.5),
        FORMAT_CASE("+3.500000", "%+f", 3.5),
        FORMAT_CASE("2.500000", "%lf", 2.5),
        FORMAT_CASE("1.500000", "%Lf", 1.5L),
        FORMAT_CASE("3.", "%#.0f", 3.0),
        FORMAT_CASE("+1.2e+04", "%+.1e", 12345.0),
        FORMAT_CASE("5.000000E-01", "%E", 0.5),
        FORMAT_CASE("0.0001", "%g", 0.0001),
        FORMAT_CASE("1E-10", "%G", 1e-10),
        FORMAT_CASE("1.00000", "%#g", 1.0),
        FORMAT_CASE("0x1p+0", "%a", 1.0),
        FORMAT_CASE("0X1.8P+1", "%A", 3.0),
        FORMAT_CASE("-0x00001p+0", "%011a", -1.0),
        FORMAT_CASE("0x1.00p+0", "%.2a", 1.0),
        FORMAT_CASE("       inf", "%010f", HUGE_VAL),
        FORMAT_CASE("-INF", "%F", -HUGE_VAL),
        FORMAT_CASE("nan", "%g", std::nan("")),
        // % and a mix that checks every argument is read once, in order
        FORMAT_CASE("%", "%%"),
        FORMAT_CASE("   ab|1|c   |2|  \u00E9|3|x", "%5s|%d|%-4s|%d|%*s|%d|%c", "ab", 1, "c", 2, 3,
                    "\xC3\xA9", 3, 'x'),
    });
}

TEST(FormatWidePosixTest, StringsCountUtf16UnitsAndKeepPairsWhole) {
    const char16_t* mixed = u"a\U0001F600b";  // units: a, pair, b
    // Width and precision count UTF-16 units, not bytes or characters, and a pair that would cross
    // the precision is dropped whole. "%4.2s" of x and a pair keeps just x and pads it with three
    // spaces; "%4.3s" of a pair and xy keeps three units and adds one space. An incomplete
    // character at the end of a %s string gives one replacement, since the terminator is not
    // converted with it.
    runFormatCases({
        // %s: the narrow text goes through the ANSI code page (UTF-8 here)
        FORMAT_CASE("    \u00E9", "%5s", "\xC3\xA9"),
        FORMAT_CASE("\u00E9a", "%.2s", "\xC3\xA9" "ab"),
        FORMAT_CASE("", "%.1s", "\xF0\x9F\x98\x80"),
        FORMAT_CASE("\U0001F600", "%.2s", "\xF0\x9F\x98\x80"),
        FORMAT_CASE("   x|", "%4.2s|", "x\xF0\x9F\x98\x80"),
        FORMAT_CASE(" \U0001F600x|", "%4.3s|", "\xF0\x9F\x98\x80" "xy"),
        FORMAT_CASE("a\uFFFDb", "%s", "a\xFF" "b"),
        FORMAT_CASE("\uFFFD", "%s", "\xE6\x97"),
        // %c: one byte through the code page
        FORMAT_CASE("\uFFFD", "%c", 0xE9),
        // %ls
        FORMAT_CASE("a\U0001F600b", "%ls", mixed),
        FORMAT_CASE("a", "%.2ls", mixed),
        FORMAT_CASE("a\U0001F600", "%.3ls", mixed),
        FORMAT_CASE(" a\U0001F600b", "%5ls", mixed),
        FORMAT_CASE("a\U0001F600b |", "%-5ls|", mixed),
    });
}

TEST(FormatWidePosixTest, PrecisionReadsNoFurtherThanTheUnitsItTakes) {
    // Arrays without a terminator, exactly as long as the precision needs:
    // AddressSanitizer reports any read past them.
    const char narrowBytes[] = {'\xC3', '\xA9', 'a'};  // two units
    // Allocated at exactly three bytes on the heap, so that the first byte past the text is
    // already outside the block.
    auto narrow = std::make_unique<char[]>(sizeof narrowBytes);
    std::copy(std::begin(narrowBytes), std::end(narrowBytes), narrow.get());
    auto wide = std::make_unique<char16_t[]>(2);
    wide[0] = u'x';
    // Completing the pair would take a third unit, which the precision of 2 forbids reading. The
    // half is left out, and the result is 1.
    wide[1] = 0xD83D;  // a high surrogate as the last unit read

    // The precision of 2 is reached after three bytes, as the first character takes two of them.
    // The second field pads its two units to five, so the total is 2 + 1 + 5 = 8.
    Formatted f = formatWithCap(16, u"%.2s|%5.2s", narrow.get(), narrow.get());
    EXPECT_EQ(f.text, u"\u00E9a|   \u00E9a");
    EXPECT_EQ(f.result, 8);
    f = formatWithCap(16, u"%.2ls", wide.get());
    EXPECT_EQ(f.text, u"x");
    EXPECT_EQ(f.result, 1);
}

TEST(FormatWidePosixTest, LongNarrowStringsConvertInPieces) {
    std::string narrow;
    std::u16string wide;
    for (int i = 0; i < 500; ++i) {
        narrow += "\xC3\xA9\xF0\x9F\x98\x80";  // three units each
        wide += u"\u00E9\U0001F600";
    }
    // Formats the long text with the one %s in fmt. The capacity of 2048 exceeds the longest
    // result below, 1601, so the texts come back whole.
    auto format = [&](const char16_t* fmt) {
        const Formatted f = formatWithCap(2048, fmt, narrow.c_str());
        EXPECT_TRUE(f.guardIntact);
        return f;
    };

    Formatted f = format(u"%s");
    // 500 rounds of three units; the same text is 3000 bytes long, so a count in bytes would be
    // noticed.
    EXPECT_EQ(f.result, 1500);
    EXPECT_EQ(f.text, wide);

    // A precision of 1001 units ends on the first half of a pair, which is left out.
    f = format(u"%1200.1001s|");
    // 1001 is 333 rounds of three units plus two: the single character and the first half of the
    // next pair. 1000 units remain, 200 spaces fill the width of 1200, and the bar makes 1201.
    EXPECT_EQ(f.result, 1201);
    EXPECT_EQ(f.text, std::u16string(200, u' ') + wide.substr(0, 1000) + u"|");

    f = format(u"%-1600s|");
    // Left-aligned, so the 100 spaces that bring 1500 units to 1600 come after the text, followed
    // by the bar.
    EXPECT_EQ(f.result, 1601);
    EXPECT_EQ(f.text, wide + std::u16string(100, u' ') + u"|");
}

TEST(FormatWidePosixTest, LargeWidthsAndPrecisions) {
    // The digit, the point and 600 decimals make 602. The precision has to be honoured in full,
    // beyond what a small fixed work buffer could hold.
    Formatted f = formatWithCap(700, u"%.600f", 1.0);
    EXPECT_EQ(f.result, 602);
    EXPECT_EQ(f.text, u"1." + std::u16string(600, u'0'));

    f = formatWithCap(400, u"%.300d", -1);
    // The sign is not part of the precision: 300 digits plus the minus.
    EXPECT_EQ(f.result, 301);
    EXPECT_EQ(f.text, u"-" + std::u16string(299, u'0') + u"1");

    // The width is far larger than the buffer. Seven spaces are stored and the digit itself is
    // never reached, yet the whole field is counted.
    f = formatWithCap(8, u"%100000d", 1);
    EXPECT_EQ(f.result, 100000);
    EXPECT_EQ(f.text, u"       ");
    EXPECT_TRUE(f.guardIntact);

    f = formatWithCap(8, u"%-100000s|", "abc");
    EXPECT_EQ(f.result, 100001);
    // The text comes first and the padding fills the four units left before the terminator.
    EXPECT_EQ(f.text, u"abc    ");
}

TEST(FormatWidePosixTest, QueriesWithoutABuffer) {
    // Needed beside formatWithCap because that helper always passes a real buffer; here the
    // pointer is null as well as the capacity 0.
    auto query = [](const char16_t* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = formatWide(nullptr, 0, format, args);
        va_end(args);
        return n;
    };
    // 5 + 1 + 3 + 1 + 1 = 11: the last argument is two bytes long but becomes one unit, so the
    // query has to convert it to count it.
    EXPECT_EQ(query(u"%d-%ls-%s", 12345, u"abc", "\xC3\xA9"), 11);
    // An empty format gives 0, which must stay distinct from the negative result of a refused one.
    EXPECT_EQ(query(u""), 0);
}

TEST(FormatWidePosixTest, RefusesNAndUnknownConversions) {
    // Its address goes to the rows with %n, and a value other than 77 afterwards means that one of
    // them stored a count.
    int target = 77;
    struct Case {
        const char* name;
        Formatted actual;
        Text prefix;  // what the refused text may hold at most
    };
    // The calls run while this list is built, before the loop checks anything. In the last row
    // each width fits in an int but their sum does not, so the refusal comes only after the first
    // field has filled the 31 units before the terminator. The rows with 99999999999 fail earlier,
    // as that number exceeds INT_MAX by itself.
    const std::vector<Case> cases = {
        {"%n", formatWithCap(32, u"%n", &target), u""},
        {"%n after text", formatWithCap(32, u"ab%nc", &target), u"ab"},
        {"%n after an argument", formatWithCap(32, u"%d%n", 5, &target), u"5"},
        {"%hhn", formatWithCap(32, u"%hhn", &target), u""},
        {"unknown conversion", formatWithCap(32, u"ab%qc", 1), u"ab"},
        {"format ends in a conversion", formatWithCap(32, u"ab%"), u"ab"},
        {"format ends after a length", formatWithCap(32, u"ab%l"), u"ab"},
        {"L on an integer", formatWithCap(32, u"%Ld", 1), u""},
        {"h on a string", formatWithCap(32, u"%hs", "x"), u""},
        {"ll on a character", formatWithCap(32, u"%llc", 1), u""},
        {"length on %p", formatWithCap(32, u"%lp", &target), u""},
        {"positional argument", formatWithCap(32, u"%1$d", 1), u""},
        {"thousands grouping", formatWithCap(32, u"%'d", 1), u""},
        {"width beyond int", formatWithCap(32, u"%99999999999d", 1), u""},
        {"precision beyond int", formatWithCap(32, u"%.99999999999d", 1), u""},
        {"text longer than int", formatWithCap(32, u"%2147483647d%2147483647d", 1, 2),
         std::u16string(31, u' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.actual.result, 0);
        // The buffer stays a valid string even after a refusal, for a caller that ignores the
        // result.
        EXPECT_TRUE(c.actual.terminated);
        EXPECT_TRUE(c.actual.guardIntact);
        // Cuts the prefix to the length of the actual text, so a shorter or empty text passes. A
        // longer one fails, because substr then returns the whole, shorter prefix.
        EXPECT_EQ(c.prefix.substr(0, c.actual.text.size()), c.actual.text)
            << "the refused text is not a prefix of the expected text";
    }
    EXPECT_EQ(target, 77) << "%n wrote through its pointer";

    // A null format is refused with a negative result like a bad conversion.
    EXPECT_LT(formatWithCap(8, nullptr).result, 0);
}

#endif  // !defined(_WIN32)

}  // namespace
}  // namespace qorvend::platform
