// C and C++ see the same records and call the same toolbox.
#include <gtest/gtest.h>

#include "qorvend/qorvend.h"
#include "support/library_fixture.h"

// Returns a size as the C compiler sees it. The number selects the record and has to match the
// order used in the test below.
extern "C" size_t qv_c_record_size(int which);
extern "C" int32_t qv_c_print_and_transmit(void);

namespace qvtest {
namespace {

TEST(CInterface, RecordLayoutsAgreeWithCpp) {
    EXPECT_EQ(qv_c_record_size(0), sizeof(HostFunctionTable));
    EXPECT_EQ(qv_c_record_size(1), sizeof(GenericMessage));
    EXPECT_EQ(qv_c_record_size(2), sizeof(GenericLongMessage));
    EXPECT_EQ(qv_c_record_size(3), sizeof(TX_data123_HS_CAN));
    EXPECT_EQ(qv_c_record_size(4), sizeof(DB_Trigger_varnox));
    EXPECT_EQ(qv_c_record_size(5), sizeof(DB_GPS_Location_HS_CAN));
    // An offset rather than a size: two layouts can have the same total size and still place a
    // field differently.
    EXPECT_EQ(qv_c_record_size(6), offsetof(DB_GPS_Location_HS_CAN, Signal8_raw));
    EXPECT_EQ(qv_c_record_size(7), sizeof(IndexedDouble));
    EXPECT_EQ(qv_c_record_size(8), sizeof(IndexedText));
    EXPECT_EQ(qv_c_record_size(9), sizeof(txSetSignal));
}

using CInterfaceCalls = LibraryTest;

TEST_F(CInterfaceCalls, ACCallerReachesTheHost) {
    // The fake's result for the transmit call, which has to come back through the C function
    // unchanged.
    host->defaultResult = 5;
    EXPECT_EQ(qv_c_print_and_transmit(), 5);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"from C 1"}));
    // The fourth integer of the recorded call holds the message flags.
    EXPECT_EQ(host->callsTo("transmitMessage").at(0).ints.at(3), MSG_FLAG_EXTENDED_ID);
}

}  // namespace
}  // namespace qvtest
