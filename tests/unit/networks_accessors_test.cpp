// The per-network accessors, linChannelNumber and the index map.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "qorvend/networks.h"
#include "qorvend/objects.h"
#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using QueryFn = int32_t(QORVEND_CALL*)(void);
using QueryBufferFn = int32_t(QORVEND_CALL*)(void*);

// One row per network: the object table is included with QV_NETWORK defined as an initialiser and
// the other two row macros as nothing. The rows keep the table's order, so accessors[position]
// belongs to the network whose index variable starts out at that position.
struct Accessors {
    const char* variable;
    int32_t* index;
    QueryFn query;
    QueryBufferFn queryBuffer;
};

// Every network row of the object table with its two accessors.
const Accessors accessors[] = {
#define QV_NETWORK(id, name) {"NET_" #id, &NET_##id, &NET_##id##_Query, &NET_##id##_QueryBuffer},
#define QV_DB_MESSAGE(name, record, widths)
#define QV_TX_MESSAGE(name)
#include "qorvend/object_table.inc"
};

// One call of the replaced getSetValue. The data pointer is kept for comparing addresses and is
// not dereferenced.
struct Seen {
    int32_t opcode;
    uint32_t index;
    const void* data;
};

class Networks : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host->getSetValue = [this](int32_t opcode, uint32_t index, void* data) {
            seen.push_back({opcode, index, data});
            // Opcode and index are both in the result, so a test can tell that an accessor returns
            // the host's answer to this very call: opcode 16 with index 3 gives 16003, opcode 21
            // gives 21003.
            return static_cast<int32_t>(1000 * opcode + index);  // a result per call, passed on
        };
    }
    // Every index variable back at its position.
    static void resetIndices() {
        // Goes through the whole directory, messages included. The index variables are globals, so
        // a value assigned in one case would otherwise still be there in the next.
        for (size_t i = 0; i < qorvend::host::objectDirectorySize; ++i) {
            *qorvend::host::objectDirectory[i].index = qorvend::host::objectDirectory[i].position;
        }
    }
    std::vector<Seen> seen;
};

TEST_F(Networks, EveryNetworkHasBothAccessorsOnItsCurrentIndex) {
    ASSERT_EQ(std::size(accessors), static_cast<size_t>(NETWORK_COUNT));
    struct Variant {
        const char* what;
        int32_t (*value)(int32_t position);  // what the index variable holds
        uint32_t (*expected)(int32_t position);
    };
    // Each variant pairs the stored value with the index the host must see. For position 110 the
    // second stores 111 * 0x10001 = 0x6F006F, whose low half is 111; p + 1 keeps the upper half
    // nonzero even at position 0. The third makes Query return 16000 + 65535 = 81535.
    const Variant variants[] = {
        {"before Init: the position", [](int32_t p) { return p; }, [](int32_t p) { return uint32_t(p); }},
        {"above 0xFFFF: the low 16 bits", [](int32_t p) { return (p + 1) * 0x10001; },
         [](int32_t p) { return uint32_t(p + 1); }},
        {"-1: 65535", [](int32_t) { return -1; }, [](int32_t) { return 0xFFFFu; }},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        for (int32_t position = 0; position < NETWORK_COUNT; ++position) {
            const Accessors& a = accessors[position];
            SCOPED_TRACE(a.variable);
            *a.index = v.value(position);
            const uint32_t index = v.expected(position);
            char buffer[4];
            seen.clear();
            EXPECT_EQ(a.query(), static_cast<int32_t>(16000 + index));
            EXPECT_EQ(a.queryBuffer(buffer), static_cast<int32_t>(21000 + index));
            EXPECT_EQ(a.queryBuffer(nullptr), static_cast<int32_t>(21000 + index));
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(seen[0].opcode, OPCODE_NETWORK_QUERY);
            EXPECT_EQ(seen[0].index, index);
            EXPECT_EQ(seen[0].data, nullptr);
            EXPECT_EQ(seen[1].opcode, OPCODE_NETWORK_QUERY_BUFFER);
            EXPECT_EQ(seen[1].index, index);
            EXPECT_EQ(seen[1].data, static_cast<const void*>(buffer));
            EXPECT_EQ(seen[2].opcode, OPCODE_NETWORK_QUERY_BUFFER);
            EXPECT_EQ(seen[2].data, nullptr) << "even a null buffer goes to the host unchanged";
        }
    }
    // An accessor that also called some other host function would fail here.
    EXPECT_EQ(host->calls().size(), host->callsTo("getSetValue").size());
}

TEST_F(Networks, AccessorsUseTheIndexTheHostGaveAtInit) {
    // Just one network gets a number from this host. NET_HS_CAN keeps its position 0, which the
    // second accessor call shows.
    host->findObjectIndex = [](int32_t type, const qvchar* name, int32_t* index) {
        if (type == 0 && toUtf8(name) == "OP (BR) ETH01") *index = 4242;
        return 0;
    };
    host->init();
    seen.clear();
    NET_OP_BR_ETH01_Query();
    NET_HS_CAN_QueryBuffer(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].index, 4242u);
    EXPECT_EQ(seen[1].index, 0u);
}

TEST_F(Networks, LinChannelNumberWithTheDefaultIndices) {
    struct Case {
        int32_t index;
        int32_t channel;
    };
    // An index that matches none of the variables for channels 2 to 4 gives 1, NET_LIN5 and
    // NET_LIN6 included. The literals 12 and 15 pin the default values themselves, which rows
    // written with the variables alone would not do.
    const Case cases[] = {
        {NET_LIN2, 2},        {NET_LIN3, 3},        {12, 3} /* the default of NET_LIN3 */,
        {NET_LIN4, 4},        {NET_LIN2_ZARU_A, 2}, {NET_LIN3_ZARU_A, 3},
        {NET_LIN4_ZARU_A, 4}, {NET_LIN2_ZARU_B, 2}, {NET_LIN3_ZARU_B, 3},
        {NET_LIN4_ZARU_B, 4}, {NET_LIN, 1},         {15, 1} /* the default of NET_LIN */,
        {NET_LIN_ZARU_A, 1},  {NET_LIN_ZARU_B, 1},  {NET_LIN5, 1},
        {NET_LIN6, 1},        {NET_LIN5_ZARU_B, 1}, {NET_LIN6_ZARU_A, 1},
        {NET_HS_CAN, 1},      {-1, 1},              {INT_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(linChannelNumber(c.index), c.channel);
    }
    EXPECT_TRUE(host->calls().empty()) << "no host call";
}

TEST_F(Networks, LinChannelNumberComparesWithTheCurrentValuesInTableOrder) {
    struct Assignment {
        int32_t* variable;
        int32_t value;
    };
    struct Case {
        const char* what;
        std::vector<Assignment> assignments;
        int32_t index;
        int32_t channel;
    };
    // Where two variables hold the same value, the earlier in the comparison order decides:
    // NET_LIN3 and NET_LIN2_ZARU_A both at 7 give 3, not 2. The 0x10005 rows rule out a 16-bit
    // comparison, since 5, its low half, finds no match. In the NET_LIN row, 40 is already the
    // default of a variable for channel 3.
    const Case cases[] = {
        {"NET_LIN3_ZARU_B moved", {{&NET_LIN3_ZARU_B, 500}}, 500, 3},
        {"its old value no longer matches", {{&NET_LIN3_ZARU_B, 500}}, 58, 1},
        {"NET_LIN3 before NET_LIN2_ZARU_A", {{&NET_LIN3, 7}, {&NET_LIN2_ZARU_A, 7}}, 7, 3},
        {"NET_LIN2_ZARU_B before NET_LIN4_ZARU_B", {{&NET_LIN4_ZARU_B, 9}, {&NET_LIN2_ZARU_B, 9}}, 9, 2},
        {"NET_LIN4_ZARU_A before NET_LIN3_ZARU_B", {{&NET_LIN3_ZARU_B, 3}, {&NET_LIN4_ZARU_A, 3}}, 3, 4},
        {"NET_LIN2 first of all", {{&NET_LIN4_ZARU_B, 0}, {&NET_LIN2, 0}}, 0, 2},
        {"a non-LIN variable with the same value changes nothing", {{&NET_LIN, 40}}, 40, 3},
        {"the whole 32 bits are compared", {{&NET_LIN4, 0x10005}}, 5, 1},
        {"the whole 32 bits match", {{&NET_LIN4, 0x10005}}, 0x10005, 4},
        {"negative values", {{&NET_LIN2_ZARU_A, -8}}, -8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetIndices();
        for (const Assignment& a : c.assignments) *a.variable = a.value;
        EXPECT_EQ(linChannelNumber(c.index), c.channel);
    }
}

TEST_F(Networks, LinChannelNumberKeepsTheTableOrderForEveryNeighbour) {
    // Neighbouring rows give different numbers, so any change of the order
    // shows in one of these pairs.
    struct Row {
        int32_t* variable;
        int32_t channel;
    };
    const Row rows[] = {
        {&NET_LIN2, 2},        {&NET_LIN3, 3},        {&NET_LIN4, 4},
        {&NET_LIN2_ZARU_A, 2}, {&NET_LIN3_ZARU_A, 3}, {&NET_LIN4_ZARU_A, 4},
        {&NET_LIN2_ZARU_B, 2}, {&NET_LIN3_ZARU_B, 3}, {&NET_LIN4_ZARU_B, 4},
    };
    for (size_t i = 0; i + 1 < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        // Without the reset the row from the previous round would still hold 900 and win: at i =
        // 1, NET_LIN2 would give 2 where the 3 of NET_LIN3 is expected.
        resetIndices();
        *rows[i].variable = 900;
        *rows[i + 1].variable = 900;
        EXPECT_EQ(linChannelNumber(900), rows[i].channel);
    }
}

TEST_F(Networks, IndexMap) {
    EXPECT_EQ(indexMapCount(), 2);
    struct Case {
        int32_t argument;
        int32_t value;     // indexMapValue(argument)
        int32_t position;  // indexMapPosition(argument)
    };
    // Of these arguments only 2 maps to 2. Its neighbours, zero, negative values and the extremes
    // all give 1 from both functions, so an argument out of range still gets a usable answer.
    const Case cases[] = {
        {0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 1, 1}, {-1, 1, 1}, {INT_MIN, 1, 1}, {INT_MAX, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(indexMapValue(c.argument), c.value);
        EXPECT_EQ(indexMapPosition(c.argument), c.position);
    }
}

}  // namespace
}  // namespace qvtest
