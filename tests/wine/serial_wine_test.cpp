// Serial ports through the real Win32 calls: under Wine, COM7 is a
// pseudo-terminal whose far end (serial_far_end.py) echoes every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorvend/ports.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Bytes = std::vector<unsigned char>;

class WineSerial : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        closeAllPorts();
    }
    void TearDown() override {
        closeAllPorts();
        LibraryTest::TearDown();
    }
};

TEST_F(WineSerial, BytesComeBackUnchangedFromTheFarEnd) {
    ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
    ASSERT_EQ(KVT_RS232ConfigTimeout(7, 115200, 8, 0, 0, 2000), 1) << host->output();
    const Bytes sent = {0x00, 0xFF, '\r', '\n', 0x11, 0x13, 0x7F, 'A'};
    EXPECT_EQ(KVT_RS232Send(7, sent.data(), static_cast<uint32_t>(sent.size())), 1);
    Bytes buffer(sent.size() + 2, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(7, buffer.data(), static_cast<uint32_t>(sent.size())), 1);
    Bytes expected = sent;
    expected.insert(expected.end(), {0xAA, 0xAA});  // exactly count bytes: no 0 byte behind them
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(host->output(), "");
}

TEST_F(WineSerial, AReceiveThatTimesOutStartsWithA0Byte) {
    ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
    ASSERT_EQ(KVT_RS232ConfigTimeout(7, 9600, 8, 0, 0, 50), 1) << host->output();
    Bytes buffer(4, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(7, buffer.data(), 3), 1);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(WineSerial, AnUnmappedPortFailsWithTheSystemsError) {
    EXPECT_EQ(KVT_RS232Open(9), 0);
    const std::string out = host->output();
    EXPECT_EQ(out.rfind("KVT_RS232Open failed with error 2: ", 0), 0u) << out;
}

TEST_F(WineSerial, ClosingAllPortsLetsTheNextMeasurementOpenAgain) {
    ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
    closeAllPorts();
    closeAllPorts();
    EXPECT_EQ(KVT_RS232Open(7), 1) << host->output();
}

}  // namespace
}  // namespace qvtest
