// Cuts to a buffer's limit in a double-byte ANSI code page (932): a lead byte
// never stays without its trail byte, in print, in value texts and in the
// ANSI texts the service wrappers convert.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qorvend/print.h"
#include "qorvend/services.h"
#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

const std::string kA = "\x82\xA0";      // U+3042, lead byte 0x82
const std::string kSo = "\x83\x5C";     // U+30BD, trail byte 0x5C (a backslash alone)
const std::string kKana = "\xB1";       // U+FF71, half-width: one byte

using Cp932Cut = LibraryTest;

TEST_F(Cp932Cut, TheWholeCharacterLengthWalksFromTheStart) {
    struct Case {
        std::string text;
        int length;
        int whole;
    };
    const Case cases[] = {
        {kA + kA, 4, 4},
        {kA + kA, 3, 2},
        {kA, 1, 0},
        {"x" + kSo + kSo, 4, 3},  // 0x83 at byte 3 is a lead byte, though 0x5C before it is a backslash
        {kSo + "\\" + kA, 4, 3},
        {kKana + kKana + kA, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes of a " << c.text.size() << "-byte text");
        EXPECT_EQ(qorvend::platform::ansiWholeLength(c.text.data(), c.length), c.whole);
    }
}

TEST_F(Cp932Cut, PrintCutsBeforeALeadByteThatLostItsTrail) {
    // 1022 letters and a double-byte character: 1024 bytes, of which the
    // buffer keeps 1023 (printFormat) or 1022 (printLine).
    const std::string text = std::string(1022, 'x') + kA;
    EXPECT_EQ(printFormat("%s", text.c_str()), 1022);
    EXPECT_EQ(printLine("%s", text.c_str()), 1023);
    const std::string shorter = std::string(1021, 'x') + kA;  // exactly 1023 bytes
    EXPECT_EQ(printFormat("%s", shorter.c_str()), 1022);
    EXPECT_EQ(printLine("%s", shorter.c_str()), 1022);
    EXPECT_EQ(host->outputs(),
              (std::vector<std::string>{std::string(1022, 'x'), std::string(1022, 'x') + "\n",
                                        std::string(1021, 'x') + "\xE3\x81\x82", std::string(1021, 'x') + "\n"}));
}

class Cp932ValueText : public Cp932Cut {
protected:
    void SetUp() override {
        Cp932Cut::SetUp();
        host->getSetValue = [this](int32_t opcode, uint32_t, void* data) {
            if (opcode == OPCODE_SET_VALUE_TEXT) stored = static_cast<const qvchar*>(data);
            if (opcode == OPCODE_GET_VALUE_TEXT) {
                std::copy(stored.c_str(), stored.c_str() + stored.size() + 1, static_cast<qvchar*>(data));
            }
            return 1;
        };
    }
    qvstring stored;
};

TEST_F(Cp932ValueText, GetValueTextCutsToTheSizeOnAWholeCharacter) {
    stored = toQv("\xE3\x81\x82\xE3\x82\xBD" "z");  // U+3042 U+30BD z: 5 bytes in code page 932
    struct Case {
        int32_t size;
        std::string placed;
    };
    const Case cases[] = {{1, ""}, {2, kA}, {3, kA}, {4, kA + kSo}, {5, kA + kSo + "z"}, {0, kA + kSo + "z"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[1024];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(getValueText(1, buffer, c.size), static_cast<int32_t>(c.placed.size()));
        EXPECT_EQ(std::string(buffer), c.placed);
    }
    // With a size of 0 the limit is 1023 bytes: 512 double-byte characters
    // need 1024, so the last one goes whole.
    std::string wide;
    for (int i = 0; i < 512; ++i) wide += "\xE3\x81\x82";
    stored = toQv(wide);
    char buffer[1024];
    EXPECT_EQ(getValueText(1, buffer, 0), 1022);
    EXPECT_EQ(std::strlen(buffer), 1022u);
    EXPECT_EQ(static_cast<unsigned char>(buffer[1021]), 0xA0);
}

TEST_F(Cp932ValueText, TextsToTheHostAreConvertedWhole) {
    const std::string text = kA + kSo + "\\";
    EXPECT_EQ(setValueText(1, text.c_str(), 0), 5);
    EXPECT_EQ(toUtf8(stored.c_str()), "\xE3\x81\x82\xE3\x82\xBD\\");
    // A panel name through the service wrapper: converted in the code page.
    std::string panel;
    host->setTypedValue = [&panel](const qvchar* first, const qvchar*, int32_t, void*) {
        panel = toUtf8(first);
        return 1;
    };
    char value[] = "v";
    EXPECT_EQ(setPanelControlValue(text.c_str(), "tag", PANEL_VALUE_TEXT, value), 1);
    EXPECT_EQ(panel, "\xE3\x81\x82\xE3\x82\xBD\\");
}

}  // namespace
}  // namespace qvtest
