// The bindings of defects.dbc (built as C), their header included in C++:
// what the reader keeps of a sloppy file is bound by name and decodes each
// message's state through the fake host.
#include <gtest/gtest.h>

#include <type_traits>

#include "defects.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// The second definition of LKAS_HUD, renamed; SameId shares LKAS_HUD's
// identifier; Short keeps Late although it runs past its 5 bytes.
static_assert(std::is_same_v<decltype(LKAS_HUD_2::Other_raw), uint8_t>);
static_assert(std::is_same_v<decltype(SameId::Lost_raw), uint8_t>);
static_assert(std::is_same_v<decltype(Short::Late_raw), uint16_t>);

class DefectsOnDatabase : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host->useDatabase(QORVEND_DEFECTS_DBC, 1);
        host->init();
    }
};

TEST_F(DefectsOnDatabase, MessagesOfOneIdentifierEachDecodeItsFrame) {
    host->receive("LKAS_HUD", {0x2A, 0x07, 0, 0, 0, 0, 0, 0});
    LKAS_HUD hud;
    LKAS_HUD_Init(&hud);
    SameId same;
    SameId_Init(&same);
    EXPECT_EQ(hud.BOH_raw, 0x2A);
    EXPECT_EQ(hud.Mode_raw, 7);
    EXPECT_EQ(same.Lost_raw, 0x2A);
    EXPECT_EQ(same.stMessage.iID, 100u);
    // The renamed one keeps its own identifier and state.
    LKAS_HUD_2 second;
    LKAS_HUD_2_Init(&second);
    EXPECT_EQ(second.stMessage.iID, 102u);
    EXPECT_EQ(second.Other_raw, 0);

    // A transmit of one is the state of the other.
    same.Lost = 0x55;
    ASSERT_EQ(SameId_Transmit(&same), 1);
    LKAS_HUD_Init(&hud);
    EXPECT_EQ(hud.BOH_raw, 0x55);
    EXPECT_EQ(host->frame("LKAS_HUD"), host->frame("SameId"));
}

TEST_F(DefectsOnDatabase, ASignalBeyondTheLengthReadsZeroFromAShortFrame) {
    host->receive("Short", {0x12, 0, 0, 0, 0});
    Short s;
    Short_Init(&s);
    EXPECT_EQ(s.Early_raw, 0x12);
    EXPECT_EQ(s.Late_raw, 0);
    s.Late = 1000;
    ASSERT_EQ(Short_Transmit(&s), 1);
    EXPECT_EQ(host->frame("Short"), (std::vector<uint8_t>{0x12, 0, 0, 0, 0})) << "not encoded past the frame";
}

}  // namespace
}  // namespace qvtest
