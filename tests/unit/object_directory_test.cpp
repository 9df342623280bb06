// The object directory: resolution at Init, by name, in the fixed order.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "host/object_directory.h"
#include "qorvend/extension.h"
#include "qorvend/objects.h"
#include "qorvend/tx_message.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using ObjectDirectory = LibraryTest;
using qorvend::host::objectDirectory;
using qorvend::host::objectDirectorySize;

// The naming rule for network variables, written independently of the table.
std::string networkVariable(const std::string& name) {
    // A run of characters other than letters and digits becomes one underscore, and one at the end
    // is dropped. In "OP (BR) ETH01" the space and "(" make one underscore, ")" and the next space
    // another. "MOST (ZARU A)" first becomes "NET_MOST_ZARU_A_" and then loses its last character.
    std::string out = "NET_";
    bool inRun = false;
    for (char c : name) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
    }
    if (out.back() == '_') out.pop_back();
    return out;
}

TEST(ObjectTable, VariablesFollowTheNamingRule) {
    ASSERT_EQ(objectDirectorySize, 169u);
    for (size_t i = 0; i < objectDirectorySize; ++i) {
        const auto& e = objectDirectory[i];
        const std::string name = toUtf8(e.name);
        SCOPED_TRACE(name);
        if (e.objectType == OBJECT_TYPE_NETWORK) {
            EXPECT_EQ(e.variable, networkVariable(name));
        } else {
            EXPECT_EQ(e.variable, name + "_Index");
        }
    }
    EXPECT_EQ(networkVariable("OP (BR) ETH01"), "NET_OP_BR_ETH01");  // the rule itself
}

TEST(ObjectTable, PositionsCountFromZeroInEachList) {
    // Indexed by object type, so it needs a slot for type 3 although type 2 has no entries: 111 +
    // 57 + 1 already makes 169.
    int32_t expected[4] = {0, 0, 0, 0};
    std::set<const int32_t*> variables;
    for (size_t i = 0; i < objectDirectorySize; ++i) {
        const auto& e = objectDirectory[i];
        // Each entry must hold the number of earlier entries of its own type. A row inserted
        // without renumbering the later ones of that type fails at the first wrong position.
        EXPECT_EQ(e.position, expected[e.objectType]++) << e.variable;
        variables.insert(e.index);
    }
    EXPECT_EQ(expected[0], 111);
    EXPECT_EQ(expected[1], 57);
    EXPECT_EQ(expected[3], 1);
    EXPECT_EQ(variables.size(), 169u) << "every object has a variable of its own";
    EXPECT_EQ(NETWORK_POSITION_Ethernet_ZARU_B, 110);
    EXPECT_EQ(DATABASE_MESSAGE_POSITION_DB_ICU_HS_CAN, 56);
}

TEST_F(ObjectDirectory, InitAsksForEveryObjectByNameInOrder) {
    host->init();
    const auto calls = host->callsTo("findObjectIndex");
    ASSERT_EQ(calls.size(), 169u);
    for (size_t i = 0; i < calls.size(); ++i) {
        // Calls 0 to 110 ask for networks, 111 to 167 for database messages and 168 for the
        // transmit message.
        const int64_t type = i < 111 ? 0 : i < 168 ? 1 : 3;
        EXPECT_EQ(calls[i].ints, (std::vector<int64_t>{type})) << i;
    }
    struct Anchor {
        size_t call;
        std::string name;
        const int32_t* variable;
    };
    // Message rows are written as 111 plus the position in the message list. The address handed to
    // the host is compared too, so a name tied to the wrong variable fails even when the order is
    // right.
    const Anchor anchors[] = {
        {0, "HS CAN", &NET_HS_CAN},
        {8, "varnox", &NET_varnox},
        {16, "ISO9141/KW2K 2", &NET_ISO9141_KW2K_2},
        {24, "MOST (ZARU A)", &NET_MOST_ZARU_A},
        {87, "OP (BR) ETH01", &NET_OP_BR_ETH01},
        {110, "Ethernet (ZARU B)", &NET_Ethernet_ZARU_B},
        {111, "DB_Report_Message_varnox", &DB_Report_Message_varnox_Index},
        {111 + 39, "DB_varnox_Device_Status_varnox", &DB_varnox_Device_Status_varnox_Index},
        {111 + 49, "DB_varnox_Device_Status_varnox_db49", &DB_varnox_Device_Status_varnox_db49_Index},
        {111 + 56, "DB_ICU_HS_CAN", &DB_ICU_HS_CAN_Index},
        {168, "TX_data123_HS_CAN", &TX_data123_HS_CAN_Index},
    };
    for (const auto& a : anchors) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(calls[a.call].texts.at(0), a.name);
        EXPECT_EQ(calls[a.call].pointers.at(1), a.variable);
    }
}

TEST_F(ObjectDirectory, AHostThatKnowsNoNameLeavesThePositions) {
    host->init();  // the fake host writes nothing by default
    // Positions count separately for each type, so equal values are expected here: NET_MS_CAN and
    // the second database message are both 1.
    EXPECT_EQ(NET_HS_CAN, 0);
    EXPECT_EQ(NET_MS_CAN, 1);
    EXPECT_EQ(NET_Ethernet_ZARU_B, 110);
    EXPECT_EQ(DB_Report_Message__PWM__varnox_Index, 1);
    EXPECT_EQ(DB_ICU_HS_CAN_Index, 56);
    EXPECT_EQ(TX_data123_HS_CAN_Index, 0);
    EXPECT_TRUE(host->outputs().empty()) << "Init reports nothing";
}

TEST_F(ObjectDirectory, AHostWithItsOwnNumberingOverwritesEveryVariable) {
    int32_t next = 5000;
    host->findObjectIndex = [&](int32_t, const qvchar*, int32_t* index) {
        *index = next++;
        return 0;
    };
    host->init();
    // The counter rises once per call and the calls follow the directory, so entry 0 holds 5000
    // and entry 168 holds 5168. The values are kept although the host function returns 0.
    for (size_t i = 0; i < objectDirectorySize; ++i) {
        EXPECT_EQ(*objectDirectory[i].index, 5000 + static_cast<int32_t>(i)) << objectDirectory[i].variable;
    }
    EXPECT_NE(DB_varnox_Device_Status_varnox_Index, DB_varnox_Device_Status_varnox_db49_Index);
}

TEST_F(ObjectDirectory, HostFunctionsReceiveTheLow16BitsOfAnIndex) {
    host->findObjectIndex = [](int32_t, const qvchar* name, int32_t* index) {
        if (toUtf8(name) == "TX_data123_HS_CAN") *index = 0x7ABCD;
        return 0;
    };
    host->init();
    // The variable keeps the full value; the cut to 16 bits shows only in what the host functions
    // receive.
    EXPECT_EQ(TX_data123_HS_CAN_Index, 0x7ABCD);
    TX_data123_HS_CAN record{};
    TX_data123_HS_CAN_Init(&record);
    TX_data123_HS_CAN_Transmit(&record);
    EXPECT_EQ(host->callsTo("messageInit").at(0).ints.at(1), 0xABCD);
    EXPECT_EQ(host->callsTo("transmitFromSignals").at(0).ints.at(1), 0xABCD);
}

}  // namespace
}  // namespace qvtest
