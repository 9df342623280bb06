// The bindings of an author's DBC file (hostile.dbc, built as C): named
// fields of the right widths, index variables resolved by name after the
// library's own objects, and encoding and decoding through the fake host's
// database.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "hostile.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// The raw fields: the smallest of 8, 16, 32, 64 bits, signed for signed and
// floating-point signals; a message over 16 bytes has the long header.
static_assert(std::is_same_v<decltype(Engine::Speed_raw), uint16_t>);
static_assert(std::is_same_v<decltype(Engine::Temp_raw), int8_t>);
static_assert(std::is_same_v<decltype(Engine::Flags_raw), uint8_t>);
static_assert(std::is_same_v<decltype(Engine::Big_raw), uint32_t>);
static_assert(std::is_same_v<decltype(Engine::stMessage), GenericMessage>);
static_assert(std::is_same_v<decltype(Wide::stMessage), GenericLongMessage>);
static_assert(std::is_same_v<decltype(Wide::Lo_raw), int16_t>);
static_assert(std::is_same_v<decltype(Wide::Hi_raw), uint64_t>);
static_assert(std::is_same_v<decltype(Wide::Ratio_raw), int64_t>);
static_assert(std::is_same_v<decltype(Wide::Precise_raw), int64_t>);
// Fields in the database's signal order, each double before its raw twin.
static_assert(offsetof(Engine, Speed) < offsetof(Engine, Speed_raw));
static_assert(offsetof(Engine, Speed_raw) < offsetof(Engine, Temp));
static_assert(offsetof(Engine, Temp_raw) < offsetof(Engine, Flags));
// Renamed: keywords, the library's names, clashes, characters C has no use for.
static_assert(std::is_same_v<decltype(int_::stMessage_), double>);
static_assert(std::is_same_v<decltype(int_::stMessage__raw), uint8_t>);
static_assert(std::is_same_v<decltype(int_::X_raw), double>);  // a signal of that name
static_assert(std::is_same_v<decltype(int_::X_raw_raw), uint8_t>);
static_assert(std::is_same_v<decltype(int_::X_2_raw), uint8_t>);
static_assert(std::is_same_v<decltype(int_::NULL__raw), uint8_t>);
static_assert(std::is_same_v<decltype(FUEL_::LEVEL_), double>);
static_assert(std::is_same_v<decltype(Speedo::Speedo_raw), uint8_t>);
static_assert(std::is_same_v<decltype(Speedo::uint8_t_raw), uint8_t>);
static_assert(sizeof(GenericMessage_) > 0 && sizeof(DB_Trigger_varnox_) > 0 && sizeof(Gear_Init_2) > 0 &&
              sizeof(xqvdbInit) > 0 && sizeof(FUEL__2) > 0 && sizeof(QORVEND_DB_HOSTILE_H_) > 0);

class Bindings : public LibraryTest {};

TEST_F(Bindings, IndexVariablesHoldTheirFilePositionAndAreResolvedByNameAfterTheLibrarysObjects) {
    EXPECT_EQ(Engine_Index, 0);
    EXPECT_EQ(Gear_Init_2_Index, 5);
    EXPECT_EQ(Speedo_Index, 17);
    host->findObjectIndex = [](int32_t type, const qvchar* name, int32_t* index) {
        if (type == OBJECT_TYPE_DATABASE_MESSAGE && toUtf8(name) == "FUEL?") *index = 4321;
        return 1;
    };
    host->init();
    const std::vector<HostCall> calls = host->callsTo("findObjectIndex");
    const size_t own = qorvend::host::objectDirectorySize;
    ASSERT_EQ(calls.size(), own + 18);
    const char* expected[] = {"Engine", "int", "GenericMessage", "DB_Trigger_varnox", "Gear", "Gear_Init", "uint8_t",
                              "qvdbInit", "printFormat", "NET_HS_CAN", "FUEL?", "FUEL!", "class", "tm", "size_t",
                              "QORVEND_DB_HOSTILE_H", "Wide", "Speedo"};
    // Messages in file order, by the names the database gives them.
    std::vector<std::string> names;
    for (size_t i = own; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].ints, std::vector<int64_t>{OBJECT_TYPE_DATABASE_MESSAGE});
        names.push_back(calls[i].texts[0]);
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(FUEL__Index, 4321);
}

// The fake host answers from the DBC file: a frame received is what Init
// reads back, decoded; values set by name are what Transmit encodes.
class BindingsOnDatabase : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host->useDatabase(QORVEND_HOSTILE_DBC, 2);
        host->init();
    }
};

TEST_F(BindingsOnDatabase, InitDecodesTheMessagesCurrentStateIntoNamedFields) {
    // Speed 0x0C80 * 0.25 = 800 rpm, Temp raw -1 -> -41 degC, Flags 5, Big 0xDEADBEEF.
    host->receive("Engine", {0x80, 0x0C, 0xFF, 0x05, 0xEF, 0xBE, 0xAD, 0xDE});
    Engine engine;
    Engine_Init(&engine);
    EXPECT_EQ(engine.Speed, 800.0);
    EXPECT_EQ(engine.Speed_raw, 0x0C80);
    EXPECT_EQ(engine.Temp, -41.0);
    EXPECT_EQ(engine.Temp_raw, -1);
    EXPECT_EQ(engine.Flags, 5.0);
    EXPECT_EQ(engine.Big_raw, 0xDEADBEEFu);
    EXPECT_EQ(engine.stMessage.iNetwork, 2);
    EXPECT_EQ(engine.stMessage.iID, 100u);
    int64_t raw[4];
    Engine_GetRawSignals(&engine, raw);
    EXPECT_EQ(raw[1], -1) << "a signed raw field reads back sign-extended";
    EXPECT_EQ(raw[3], 0xDEADBEEF);
}

TEST_F(BindingsOnDatabase, TransmitEncodesTheFieldsSetByName) {
    Engine engine;
    Engine_Init(&engine);
    engine.Speed = 1000.25;
    engine.Temp = -40;
    engine.Flags = 7;
    engine.Big = 70000;
    ASSERT_EQ(Engine_Transmit(&engine), 1);
    EXPECT_EQ(host->frame("Engine"), (std::vector<uint8_t>{0xA1, 0x0F, 0x00, 0x07, 0x70, 0x11, 0x01, 0x00}));
    const auto decoded = host->signals("Engine");
    EXPECT_EQ(decoded.at("Speed"), 1000.25);
    EXPECT_EQ(decoded.at("Temp"), -40.0);

    engine.Speed_raw = 8;
    engine.Temp_raw = -128;
    ASSERT_EQ(Engine_Transmit_raw(&engine), 1);
    EXPECT_EQ(host->signals("Engine").at("Speed"), 2.0);
    EXPECT_EQ(host->signals("Engine").at("Temp"), -168.0);
}

TEST_F(BindingsOnDatabase, ALongMultiplexedFdMessageRoundTrips) {
    Wide wide;
    Wide_Init(&wide);
    EXPECT_EQ(wide.stMessage.iNumDataBytes, 64);
    EXPECT_EQ(wide.stMessage.iFlags & MSG_FLAG_EXTENDED_ID, MSG_FLAG_EXTENDED_ID);
    wide.Mux = 1;
    wide.Lo = -3.5;  // Motorola, signed: raw -85
    wide.Ratio = 0.75;
    wide.Precise = -1e300;
    wide.Tail = 0xAB;
    ASSERT_EQ(Wide_UpdateBytesFromSignals(&wide), 1);
    EXPECT_EQ(std::memcmp(wide.stMessage.btData, wide.stMessage.btDataCopy, sizeof wide.stMessage.btData), 0);
    EXPECT_EQ(wide.stMessage.btData[63], 0xAB);
    ASSERT_EQ(Wide_Transmit(&wide), 1);
    const auto decoded = host->signals("Wide");
    EXPECT_EQ(decoded.at("Mux"), 1.0);
    EXPECT_NEAR(decoded.at("Lo"), -3.5, 1e-9);
    EXPECT_EQ(decoded.at("Hi"), 0.0) << "not selected by the multiplexor";
    EXPECT_EQ(decoded.at("Ratio"), 0.75);
    EXPECT_EQ(decoded.at("Precise"), -1e300);

    host->receive("Wide", host->frame("Wide"));
    Wide back;
    Wide_Init(&back);
    EXPECT_NEAR(back.Lo, -3.5, 1e-9);
    EXPECT_EQ(back.Lo_raw, -85);
    EXPECT_EQ(back.Precise, -1e300);
}

TEST_F(Bindings, TheFakeHostRefusesWhatItHasNoDatabaseFor) {
    EXPECT_THROW(host->receive("Engine", {1}), std::runtime_error) << "no database given";
    EXPECT_THROW(host->useDatabase("no such file.dbc"), std::runtime_error);
    host->useDatabase(QORVEND_HOSTILE_DBC);
    EXPECT_THROW(host->receive("Motor", {1}), std::runtime_error) << "no such message";
    EXPECT_TRUE(host->frame("Motor").empty());
    EXPECT_TRUE(host->signals("Motor").empty());
}

TEST_F(BindingsOnDatabase, AMessageWithoutSignalsSendsItsBytes) {
    uint8_t_ message;
    uint8_t__Init(&message);
    message.stMessage.btData[0] = 0x42;
    ASSERT_EQ(uint8_t__Transmit(&message), 1);
    EXPECT_EQ(host->frame("uint8_t")[0], 0x42);
}

}  // namespace
}  // namespace qvtest
