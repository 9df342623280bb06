// The transmit message binding, TX_data123_HS_CAN.
#include <gtest/gtest.h>

#include <cstring>

#include "qorvend/objects.h"
#include "qorvend/tx_message.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// The fixture installs a host whose messageInit answers with one fixed message. The handler reads
// hostId and hostFlags through the captured this at call time, so a test can change them up to the
// moment it calls Init.
class TxMessage : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The host's definition of the message.
        host->messageInit = [this](int32_t, uint32_t, unsigned char* hostInfo, int32_t* network,
                                   int32_t* numDataBytes, int32_t, unsigned char* hostExtra, uint32_t* id,
                                   int32_t* flags, unsigned char* data, double*, int32_t, int32_t* actual,
                                   int64_t* hv64, int32_t* hv32) {
            *network = 6;
            *numDataBytes = 5;
            *id = hostId;
            *flags = hostFlags;
            // Sixteen different bytes, 0xA0 to 0xAF, though the length given above is 5. The tests
            // can tell from them how far a copy went.
            for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(0xA0 + i);
            // The two blocks get different fill bytes, so swapping their pointers would show.
            std::memset(hostInfo, 0x11, MESSAGE_HOST_INFO_BYTES);
            std::memset(hostExtra, 0x22, MESSAGE_HOST_EXTRA_BYTES);
            *actual = 99;
            *hv64 = 0x123456789LL;
            *hv32 = -3;
            return 0;
        };
    }
    uint32_t hostId = 0x321;
    int32_t hostFlags = 0;
};

TEST_F(TxMessage, InitFillsTheRecordFromTheHostAndCopiesAllSixteenBytes) {
    TX_data123_HS_CAN record;
    // Start from 0xEE, so that a field Init leaves unwritten does not pass for a zero.
    std::memset(&record, 0xEE, sizeof record);
    TX_data123_HS_CAN_Init(&record);

    const auto calls = host->callsTo("messageInit");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{2, 0, 16, 0}));  // kind, index, capacity, count
    const GenericMessage& m = record.stMessage;
    // Order of the pointer arguments. Entry 8 is the address of a count that the test cannot know
    // beforehand, so it is taken from the call itself and only checked for null below. Entry 7 is
    // null, matching the count of 0.
    const std::vector<const void*> expectedPointers = {record.btHostInfo, &m.iNetwork, &m.iNumDataBytes,
                                                       record.btHostExtra, &m.iID, &m.iFlags, m.btData,
                                                       nullptr, calls[0].pointers[8], &m.iHostValue64,
                                                       &m.iHostValue32};
    EXPECT_EQ(calls[0].pointers, expectedPointers);
    EXPECT_NE(calls[0].pointers[8], nullptr) << "a count for the host to fill";

    EXPECT_EQ(m.iNetwork, 6);
    EXPECT_EQ(m.iNumDataBytes, 5);
    EXPECT_EQ(m.iID, 0x321u);
    // Wider than 32 bits, so a truncated copy would fail.
    EXPECT_EQ(m.iHostValue64, 0x123456789LL);
    EXPECT_EQ(m.iHostValue32, -3);
    EXPECT_EQ(std::memcmp(m.btDataCopy, m.btData, 16), 0) << "all 16 bytes, not iNumDataBytes";
    // The comparison above would also pass if both arrays still held 0xEE; 0xAF shows that the
    // host's last byte arrived.
    EXPECT_EQ(m.btDataCopy[15], 0xAF);
    // Index 71 here and 7 below look at the far end of the blocks, not just their start.
    EXPECT_EQ(record.btHostInfo[71], 0x11);
    EXPECT_EQ(record.btHostExtra[7], 0x22);
}

TEST_F(TxMessage, InitMasksAnExtendedIdentifierOnlyWhenEnabled) {
    struct Case {
        bool masking;
        int32_t flags;
        uint32_t id;
    };
    // Masking needs both the switch and the extended flag. Then 0x18DAF1AB loses its low 12 bits,
    // 0x1AB, and becomes 0x18DAF000; with either one missing it stays whole.
    const Case cases[] = {
        {false, MSG_FLAG_EXTENDED_ID, 0x18DAF1ABu},
        {true, MSG_FLAG_EXTENDED_ID, 0x18DAF000u},
        {true, 0, 0x18DAF1ABu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.masking);
        qorvend::messages::bMaskExtendedIds = c.masking ? 1 : 0;
        hostId = 0x18DAF1ABu;
        hostFlags = c.flags;
        TX_data123_HS_CAN record{};
        TX_data123_HS_CAN_Init(&record);
        EXPECT_EQ(record.stMessage.iID, c.id);
    }
}

TEST_F(TxMessage, TransmitSendsTheBytesAsTheyStandNow) {
    TX_data123_HS_CAN record{};
    TX_data123_HS_CAN_Init(&record);
    host->defaultResult = 17;
    // Replaces the 5 from the host; the 8 must turn up as the length in both calls.
    record.stMessage.iNumDataBytes = 8;
    record.stMessage.btData[1] = 0x0A;
    EXPECT_EQ(TX_data123_HS_CAN_Transmit(&record), 17);
    // Changed between the two calls. The recorded bytes are compared later, 0x0A for the first
    // call and 0x0B for the second, although both calls read the same array.
    record.stMessage.btData[1] = 0x0B;
    EXPECT_EQ(TX_data123_HS_CAN_Transmit_raw(&record), 17);

    const auto signals = host->callsTo("transmitFromSignals");
    const auto raw = host->callsTo("transmitFromRawSignals");
    ASSERT_EQ(signals.size(), 1u);
    ASSERT_EQ(raw.size(), 1u);
    // kind, index, length, network, count
    EXPECT_EQ(signals[0].ints, (std::vector<int64_t>{2, 0, 8, 6, 0}));
    EXPECT_EQ(raw[0].ints, (std::vector<int64_t>{2, 0, 8, 6, 0}));
    EXPECT_EQ(signals[0].pointers, (std::vector<const void*>{record.stMessage.btData, nullptr}));
    EXPECT_EQ(signals[0].bytes[1], 0x0A);
    EXPECT_EQ(raw[0].bytes[1], 0x0B);
    EXPECT_EQ(record.stMessage.btDataCopy[1], 0xA1) << "btDataCopy is neither consulted nor changed";
}

TEST_F(TxMessage, DefaultBytesAreEightZerosInKindFour) {
    // Only the low 16 bits reach the host: 0x10009 becomes index 9.
    TX_data123_HS_CAN_Index = 0x10009;
    host->defaultResult = -4;
    EXPECT_EQ(TX_data123_HS_CAN_TransmitDefaultBytes(), -4);
    const auto calls = host->callsTo("transmitFromSignals");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{4, 9, 8, 0, 0}));
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(calls[0].pointers.at(1), nullptr);
}

}  // namespace
}  // namespace qvtest
