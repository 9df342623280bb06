// The receive path as a host drives it: KVTLumoExtensionEveryMessage found by
// name in a loaded plug-in and called through a pointer of the host's type.
// On 32-bit x86 the 64-bit host value travels on the stack as two words
// between 32-bit arguments: halves swapped, sign-extended or shifted onto
// the neighbouring arguments would show in the records the hooks receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "qorvend/extension.h"
#include "qorvend/messages.h"

namespace qvtest {
namespace {

namespace platform = qorvend::platform;

using EveryMessageFn = void(QORVEND_CALL*)(int32_t, uint32_t, int64_t, int32_t, int32_t, int32_t, unsigned char*);
using LastShortFn = int32_t(QORVEND_CALL*)(GenericMessage*);
using LastLongFn = int32_t(QORVEND_CALL*)(GenericLongMessage*);

class ReceivePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = platform::loadLibrary(QORVEND_RECEIVE_PLUGIN_PATH);
        ASSERT_NE(library_, nullptr) << "cannot load " << QORVEND_RECEIVE_PLUGIN_PATH;
        everyMessage = reinterpret_cast<EveryMessageFn>(platform::findSymbol(library_, "KVTLumoExtensionEveryMessage"));
        lastShort = reinterpret_cast<LastShortFn>(platform::findSymbol(library_, "qvtestLastShortMessage"));
        lastLong = reinterpret_cast<LastLongFn>(platform::findSymbol(library_, "qvtestLastLongMessage"));
        ASSERT_NE(everyMessage, nullptr);
        ASSERT_NE(lastShort, nullptr);
        ASSERT_NE(lastLong, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) {
            EXPECT_TRUE(platform::freeLibrary(library_));
        }
    }

    platform::LibraryHandle library_ = nullptr;
    EveryMessageFn everyMessage = nullptr;
    LastShortFn lastShort = nullptr;
    LastLongFn lastLong = nullptr;
};

TEST_F(ReceivePlugin, EveryArgumentArrivesWhateverTheHalvesOfTheHostValue) {
    struct Case {
        uint64_t hostValue64;
        int32_t length;  // above 16: the long record follows
    };
    const Case cases[] = {
        {0x0123456789ABCDEFull, 8},
        {0xFEDCBA9876543210ull, 20},  // negative, low half with bit 31 clear
        {0x00000001FFFFFFFFull, 3},   // a sign-extended low half would read -1
        {0xFFFFFFFF00000000ull, 16},  // high half alone
        {0x7FFFFFFF80000000ull, 17},
        {0x8000000000000001ull, 4096},
        {1734264000123456ull, 8},  // a timestamp in microseconds, as the emulator's replay sends
    };
    std::vector<unsigned char> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);

    int32_t shortSeen = 0;
    int32_t longSeen = 0;
    uint32_t id = 0x80000123u;
    for (const auto& c : cases) {
        const int64_t value = static_cast<int64_t>(c.hostValue64);
        SCOPED_TRACE(testing::Message() << std::hex << "host value 0x" << c.hostValue64 << std::dec << " length "
                                        << c.length);
        ++id;
        const int32_t hostValue32 = -0x22222223 + c.length;
        const int32_t flags = 0x5A0 ^ (c.length & 0xFF);  // no long-frame bit: the length alone decides
        everyMessage(0x11, id, value, hostValue32, c.length, flags, data.data());

        GenericMessage m;
        ASSERT_EQ(lastShort(&m), ++shortSeen);
        EXPECT_EQ(m.iNetwork, 0x11);
        EXPECT_EQ(m.iID, id);
        EXPECT_EQ(m.iHostValue64, value);
        EXPECT_EQ(m.iHostValue32, hostValue32);
        EXPECT_EQ(m.iNumDataBytes, std::min(c.length, 16));
        EXPECT_EQ(m.iFlags, flags);
        EXPECT_EQ(std::memcmp(m.btData, data.data(), static_cast<size_t>(std::min(c.length, 16))), 0);

        if (c.length <= 16) continue;
        auto l = std::make_unique<GenericLongMessage>();
        ASSERT_EQ(lastLong(l.get()), ++longSeen);
        EXPECT_EQ(l->iNetwork, 0x11);
        EXPECT_EQ(l->iID, id);
        EXPECT_EQ(l->iHostValue64, value);
        EXPECT_EQ(l->iHostValue32, hostValue32);
        EXPECT_EQ(l->iNumDataBytes, c.length);
        EXPECT_EQ(l->iFlags, flags);
        EXPECT_EQ(std::memcmp(l->btData, data.data(), static_cast<size_t>(c.length)), 0);
    }
    GenericLongMessage unused;
    EXPECT_EQ(lastLong(&unused), 3) << "the long record follows exactly the three lengths above 16";
}

}  // namespace
}  // namespace qvtest
