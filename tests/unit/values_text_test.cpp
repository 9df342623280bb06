// Host values as ANSI text and as "#0x" byte strings: getValueText and
// setValueText.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Goes by the string's size, so embedded zeros and an appended terminator are kept.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string repeat(size_t n, const std::string& s) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A host value: opcode 23 stores its text, opcode 24 hands it back (at most
// 1024 units, terminated only when there is room, as a careless host would).
class ValueText : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // One variable stands for the value whatever the index is; the indices are only logged for
        // the tests to check.
        host->getSetValue = [this](int32_t opcode, uint32_t index, void* data) {
            indices.push_back(index);
            if (opcode == OPCODE_SET_VALUE_TEXT) {
                // Assigning from a pointer copies up to the terminator, so stored holds exactly
                // the text the library ended with a zero.
                stored = static_cast<const qvchar*>(data);
            } else if (opcode == OPCODE_GET_VALUE_TEXT) {
                auto* out = static_cast<qvchar*>(data);
                // A text of 1023 units is followed by a terminator at position 1023. One of 1030
                // units fills all 1024 and gets none, so the library must end it itself.
                const size_t n = std::min<size_t>(stored.size(), VALUE_TEXT_UNITS);
                std::copy(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n), out);
                if (n < VALUE_TEXT_UNITS) out[n] = 0;
            }
            // No test expects 55, so a function that passed on the host's result would fail.
            return 55;
        };
    }

    qvstring stored;
    std::vector<uint32_t> indices;
};

TEST_F(ValueText, GetValueTextReadsByteStringsAndAnsiText) {
    struct Case {
        const char* what;
        std::string hostText;
        int32_t size;
        Bytes expected;   // the bytes placed in the buffer
        bool terminated;  // followed by a zero byte
    };
    // 3 + 2 * 510 = 1023 units, the most that fits in 1024 with a terminator.
    const std::string longHex = "#0x" + repeat(510, "41");
    // After "#0x" the digits are read two at a time, each pair on its own. "0A1B2" gives 0A and 1B
    // and drops the 2; "1ZZ1" splits into "1Z", which is 1, and "Z1", which is 0; "-1" becomes
    // 0xFF. Byte strings get no terminator, plain texts do. A size of 0 or less sets no limit, and
    // for plain text the terminator comes on top of size.
    const Case cases[] = {
        {"odd digit count: the last digit is ignored", "#0x0A1B2", 0, {0x0A, 0x1B}, false},
        {"a pair without digits is 0", "#0xZZ", 0, {0x00}, false},
        {"reading stops at a non-digit", "#0x1ZZ1", 0, {0x01, 0x00}, false},
        {"digits in either case", "#0xFfa0bC", 0, {0xFF, 0xA0, 0xBC}, false},
        {"white space and signs as strtol reads them", "#0x f-1+a", 0, {0x0F, 0xFF, 0x0A}, false},
        {"embedded zero and 0xFF", "#0x00ff41", 0, {0x00, 0xFF, 0x41}, false},
        {"prefix alone", "#0x", 0, {}, false},
        {"capital X is plain text", "#0X0A", 0, bytesOf("#0X0A"), true},
        {"prefix not at the start is plain text", "x#0x41", 0, bytesOf("x#0x41"), true},
        {"size bounds the bytes stored", "#0x010203", 2, {0x01, 0x02}, false},
        {"size equal to the bytes", "#0x010203", 3, {0x01, 0x02, 0x03}, false},
        {"size above the bytes", "#0x010203", 10, {0x01, 0x02, 0x03}, false},
        {"negative size stores all", "#0x010203", -1, {0x01, 0x02, 0x03}, false},
        {"the longest byte string", longHex, 0, Bytes(510, 0x41), false},
        {"the longest byte string, bounded", longHex, 100, Bytes(100, 0x41), false},
        {"text cut at size", "hello", 3, bytesOf("hel"), true},
        {"text shorter than size", "hello", 10, bytesOf("hello"), true},
        {"size 0 takes the whole text", "hello", 0, bytesOf("hello"), true},
        {"negative size takes the whole text", "hello", -2, bytesOf("hello"), true},
        {"empty text", "", 0, {}, true},
        {"the longest text", std::string(1023, 'a'), 0, Bytes(1023, 'a'), true},
        {"an unterminated host text ends at 1023", std::string(1030, 'b'), 0, Bytes(1023, 'b'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stored = toQv(c.hostText);
        unsigned char buffer[1200];
        // No expected byte is 0xAA, so the first byte the function did not write can be
        // recognised.
        std::memset(buffer, 0xAA, sizeof buffer);
        const int32_t n = getValueText(0x10004, buffer, c.size);
        // Must stop the test on a mismatch, because n is used as an offset into buffer below.
        ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(Bytes(buffer, buffer + n), c.expected);
        if (c.terminated) {
            EXPECT_EQ(buffer[n], 0);
            EXPECT_EQ(buffer[n + 1], 0xAA) << "nothing after the terminator";
        } else {
            EXPECT_EQ(buffer[n], 0xAA) << "no terminator, nothing beyond the bytes";
        }
    }
    EXPECT_EQ(indices, std::vector<uint32_t>(std::size(cases), 4u)) << "one call each, low 16 bits of the index";
}

TEST_F(ValueText, SetValueTextWritesByteStringsAndAnsiText) {
    struct Case {
        const char* what;
        Bytes data;  // as the caller passes it, terminator included where text
        int32_t length;
        std::string text;  // what opcode 23 receives
        int32_t result;
    };
    // The only control byte lies at 599, beyond the 510 bytes that can be sent. The whole input
    // still decides the form, so the result is 510 times "41" and the control byte itself is not
    // in it.
    Bytes controlAtEnd(600, 'A');
    controlAtEnd[599] = 0x01;
    // The result counts different things in the two forms. For a byte string it is the bytes sent,
    // so 511 bytes give 510. For text it is the full length up to the terminator, so "ABCDEF" with
    // length 3 stores "ABC" and returns 6. The limit of 510 applies to byte strings only: 511
    // plain bytes go through uncut.
    const Case cases[] = {
        {"a control byte makes a byte string", {0x01, 0x41, 0x00}, 2, "#0x0141", 2},
        {"embedded zero", {0x41, 0x00, 0x42}, 3, "#0x410042", 3},
        {"two lower-case digits a byte", {0xAB, 0x1F}, 2, "#0xab1f", 2},
        {"31 is a control byte", {0x1F, 0x00}, 1, "#0x1f", 1},
        {"32 is not", {0x20, 0x7E, 0x00}, 2, " ~", 2},
        {"text with its length", bytesOf(std::string("ABC") + '\0'), 3, "ABC", 3},
        {"text with length 0", bytesOf(std::string("ABC") + '\0'), 0, "ABC", 3},
        {"text with a negative length", bytesOf(std::string("ABC") + '\0'), -1, "ABC", 3},
        {"length cuts the text, the result counts it whole", bytesOf(std::string("ABCDEF") + '\0'), 3, "ABC", 6},
        {"empty text", {0x00}, 0, "", 0},
        {"a long text is cut at 1023", bytesOf(std::string(2000, 'x') + '\0'), 0, std::string(1023, 'x'), 2000},
        {"a long length is cut at 1023", bytesOf(std::string(2000, 'x') + '\0'), 1500, std::string(1023, 'x'),
         2000},
        {"length 1022", bytesOf(std::string(2000, 'x') + '\0'), 1022, std::string(1022, 'x'), 2000},
        {"the longest byte string", Bytes(510, 0x01), 510, "#0x" + repeat(510, "01"), 510},
        {"a longer byte string is cut at 510", Bytes(511, 0x02), 511, "#0x" + repeat(510, "02"), 510},
        {"a control byte past 510 still makes a byte string", controlAtEnd, 600, "#0x" + repeat(510, "41"), 510},
        {"511 plain bytes travel as text", bytesOf(std::string(511, 'A') + '\0'), 511, std::string(511, 'A'),
         511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A call that never reaches the host leaves this text behind, which matters most for the
        // case that expects an empty one.
        stored = toQv("untouched");
        EXPECT_EQ(setValueText(0x30001, c.data.data(), c.length), c.result);
        EXPECT_EQ(toUtf8(stored.c_str()), c.text);
    }
    EXPECT_EQ(indices, std::vector<uint32_t>(std::size(cases), 1u)) << "one call each, low 16 bits of the index";
    for (const auto& call : host->calls()) EXPECT_EQ(call.ints[0], OPCODE_SET_VALUE_TEXT);
}

TEST_F(ValueText, FFIsNotAControlByteAndTravelsAsAnsiText) {
    const unsigned char data[] = {0xFF, 0x00};
    EXPECT_EQ(setValueText(1, data, 1), 1);
    qvchar expected[4] = {};
    // What 0xFF becomes depends on the code page, so the expected unit comes from the platform's
    // own conversion, not from a constant.
    ASSERT_EQ(qorvend::platform::ansiToWide(reinterpret_cast<const char*>(data), 1, expected, 4), 1);
    EXPECT_EQ(stored, qvstring(expected, 1));
}

TEST_F(ValueText, ByteStringsAndTextsComeBackAsWritten) {
    Bytes everyByte(510);
    // 7 is odd, so the first 256 steps, taken modulo 256, run through all byte values once; i = 37
    // gives 259, stored as 3.
    for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i * 7);
    const std::vector<Bytes> values = {
        {0x00},
        {0x00, 0x01, 0x7F, 0x80, 0xFF},
        everyByte,
        bytesOf("Hello, world"),
    };
    for (const Bytes& value : values) {
        SCOPED_TRACE(value.size());
        Bytes data = value;
        data.push_back(0);  // text without control bytes must be terminated
        // Leaves out the zero appended above, so a value must come back without it.
        const auto length = static_cast<int32_t>(value.size());
        ASSERT_EQ(setValueText(2, data.data(), length), length);
        unsigned char buffer[1024];
        // Size 0 asks for the whole value; the longest one here has 510 bytes and fits.
        ASSERT_EQ(getValueText(2, buffer, 0), length);
        EXPECT_EQ(Bytes(buffer, buffer + length), value);
    }
}

TEST_F(ValueText, TextsConvertThroughTheAnsiCodePage) {
    // The literal is split before "e" because e is a hex digit and would otherwise be read as part
    // of the \x9F escape.
    const qvstring wide = toQv("Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9");  // Grüße, café
    const std::string ansi = ansiOf(wide);
    if (ansi.empty()) GTEST_SKIP() << "the ANSI code page cannot hold the text";

    std::string data = ansi;
    // Length 0 makes the function measure the text by its terminator, which c_str supplies.
    EXPECT_EQ(setValueText(3, data.c_str(), 0), static_cast<int32_t>(ansi.size()));
    EXPECT_EQ(stored, wide);

    char buffer[1024];
    // A missing terminator would leave 0x55 bytes behind the text, and the string comparison below
    // would fail.
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(getValueText(3, buffer, 0), static_cast<int32_t>(ansi.size()));
    EXPECT_EQ(std::string(buffer), ansi);
}

}  // namespace
}  // namespace qvtest
