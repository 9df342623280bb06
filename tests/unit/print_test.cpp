// The print functions: what reaches outputText, and the counts they return.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "qorvend/print.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Print = LibraryTest;

// Each of the five forms is called once, so the recorded calls can be matched one to one with the
// texts. Only the two line forms add a newline.
TEST_F(Print, EveryPrintIsOneOutputTextWithTheHandleAndTwoZeros) {
    printFormat("a%d", 1);
    printLine("b");
    printFormatW(QVTEXT("c%ls"), QVTEXT("d"));
    printLineW(QVTEXT("e"));
    // The length wins over the terminator: 2 of the 3 characters go out, as "fg".
    printAnsiText("fgh", 2);
    const auto calls = host->callsTo("outputText");
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"a1", "b\n", "cd", "e\n", "fg"}));
    for (const auto& c : calls) {
        EXPECT_EQ(c.handle, host->handle());
        EXPECT_EQ(c.ints, (std::vector<int64_t>{0, 0}));
    }
    // This counts calls of every kind. Since five of them are already known to be outputText, a
    // total of five leaves no room for another.
    EXPECT_EQ(host->calls().size(), 5u) << "printing calls nothing else of the host";
}

// The count covers what is printed, including the newline of the line forms: an empty line returns
// 1, and "abc" returns 4.
TEST_F(Print, CountsAndTextsOfShortFormats) {
    EXPECT_EQ(printFormat(""), 0);
    EXPECT_EQ(printLine(""), 1);
    EXPECT_EQ(printFormatW(QVTEXT("")), 0);
    EXPECT_EQ(printLineW(QVTEXT("")), 1);
    EXPECT_EQ(printLineW(QVTEXT("%ls"), QVTEXT("abc")), 4);
    EXPECT_EQ(printFormat("%s=%d, ", "b1", -12), 8);
    // The widths count as printed: "42|" is 3, "    7|" is 6 and "1  |" is 4, 13 in all.
    EXPECT_EQ(printFormatW(QVTEXT("%d|%5d|%-3d|"), 42, 7, 1), 13);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"", "\n", "", "\n", "abc\n", "b1=-12, ",
                                                         "42|    7|1  |"}));
}

TEST_F(Print, AnsiTextPrintsOnlyTheGivenBytesWithoutATerminator) {
    const char text[4] = {'w', 'x', 'y', 'z'};  // no terminator
    EXPECT_EQ(printAnsiText(text, 3), 3);
    EXPECT_EQ(printAnsiText(text, 0), 0);
    EXPECT_EQ(printAnsiText(text, -5), 0) << "a negative length other than -1 prints nothing";
    // Three calls leave two outputs: length 0 still sends an empty text, while -5 sends none.
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"wxy", ""}));
}

// Formats of exactly `n` characters, built at run time.
std::string repeat(size_t n, char c = 'x') { return std::string(n, c); }
// The letter x is one byte and one UTF-16 unit, so the same length holds for the narrow and the
// wide texts.
qvstring repeatQv(size_t n) { return qvstring(n, QVTEXT('x')); }

TEST_F(Print, FormattedTextsUpToTheBufferArePrintedWholeAndLongerOnesAreCut) {
    struct Case {
        size_t length;
        // Expected return values of the plain and the line forms. A cut text returns the count
        // printed, not the full length as snprintf would: 1024 characters give 1023.
        int32_t formatCount, lineCount;
    };
    const Case cases[] = {
        {1022, 1022, 1023},  // the longest text the line forms print whole
        {1023, 1023, 1023},  // the longest text the plain forms print whole
        {1024, 1023, 1023},
        {5000, 1023, 1023},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        host->clear();
        const std::string text = repeat(c.length);
        const qvstring wide = repeatQv(c.length);
        EXPECT_EQ(printFormat("%s", text.c_str()), c.formatCount);
        EXPECT_EQ(printFormatW(QVTEXT("%ls"), wide.c_str()), c.formatCount);
        EXPECT_EQ(printLine("%s", text.c_str()), c.lineCount);
        EXPECT_EQ(printLineW(QVTEXT("%ls"), wide.c_str()), c.lineCount);
        // The newline is part of lineCount and survives the cut. At length 1023 the line forms
        // keep 1022 characters plus the newline, so the last x is lost.
        const size_t kept = static_cast<size_t>(c.lineCount - 1);
        EXPECT_EQ(host->outputs(),
                  (std::vector<std::string>{repeat(static_cast<size_t>(c.formatCount)),
                                            repeat(static_cast<size_t>(c.formatCount)), repeat(kept) + "\n",
                                            repeat(kept) + "\n"}));
    }
}

#if !defined(_WIN32)
// The default ANSI code page here is UTF-8: counts are UTF-16 units, not bytes.
TEST_F(Print, CountsAreUtf16UnitsNotBytes) {
    EXPECT_EQ(printFormat("%s", "\xC3\xA9t\xC3\xA9"), 3);                // été: 5 bytes
    EXPECT_EQ(printAnsiText("\xF0\x9F\x9A\x97", 4), 2);                  // one character beyond the BMP
    EXPECT_EQ(printFormatW(QVTEXT("%ls"), QVTEXT("\U0001F697x")), 3);   // a surrogate pair and one unit
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x9A\x97",
                                                         "\xF0\x9F\x9A\x97x"}));
}
#endif

TEST_F(Print, ReportLastErrorPrintsTheCodeAndTheSystemTextUnchanged) {
    const uint32_t code = 5;
    // The expected text comes from the platform itself, so the test does not depend on the
    // system's wording or language.
    const std::string systemText = toUtf8(qorvend::platform::SystemErrorText(code).text());
    ASSERT_FALSE(systemText.empty());

    qorvend::platform::setLastError(code);
    reportLastError(QVTEXT("KVT_RS232Open"));
    // The code is set again so that the second report does not depend on what the first one left
    // behind.
    qorvend::platform::setLastError(code);
    // Without a name the line starts with "Error 5: " instead of "... failed with error 5: ".
    reportLastError(nullptr);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"KVT_RS232Open failed with error 5: " + systemText + "\n",
                                                         "Error 5: " + systemText + "\n"}));
}

TEST_F(Print, ReportLastErrorReadsTheCodeBeforeAnythingElse) {
    // Printing runs conversions and allocations; the code printed must still
    // be the one the failed call left.
    qorvend::platform::setLastError(2);
    reportLastError(QVTEXT("first"));
    qorvend::platform::setLastError(13);
    reportLastError(QVTEXT("second"));
    const auto out = host->outputs();
    // An assertion that stops the test, because both entries are indexed below.
    ASSERT_EQ(out.size(), 2u);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // system's text open.
    EXPECT_EQ(out[0].rfind("first failed with error 2: ", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("second failed with error 13: ", 0), 0u) << out[1];
}

#if defined(_WIN32)
TEST_F(Print, ReportLastErrorWithoutASystemTextPrintsAnEmptyText) {
    qorvend::platform::setLastError(0x2BADF00Du);
    reportLastError(nullptr);
    // 732819469 is 0x2BADF00D in decimal. The colon, the space and the newline stay even when no
    // text follows the code.
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"Error 732819469: \n"}));
}
#endif

}  // namespace
}  // namespace qvtest
