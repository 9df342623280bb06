// signal_monitor against the fake host answering from monitor.dbc: frames
// decoded through the generated bindings, the periodic transmit encoded as
// the database says, statistics and host values.
#include <gtest/gtest.h>

#include <map>

#include "qorvend/qorvend.h"
#include "qorvend/testing/fake_host.h"

namespace {

class SignalMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        host.useDatabase(MONITOR_DBC, 3);
        host.getSetValue = [this](int32_t opcode, uint32_t index, void* data) {
            auto* value = static_cast<double*>(data);
            if (opcode == OPCODE_GET_VALUE_DOUBLE) *value = values[index];
            if (opcode == OPCODE_SET_VALUE_DOUBLE) values[index] = *value;
            return 1;
        };
        host.init();
        EXPECT_EQ(KVTLumoExtensionBeforeStarted(), 1);
        host.clear();
    }

    qvtest::FakeHost host;
    std::map<uint32_t, double> values;
};

TEST_F(SignalMonitor, DecodesItsMessageByNameAndReportsOnAKey) {
    values[1] = 2.5;
    host.receive("BenchStatus", {0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0});  // Level 0x01020304 * 0.001 V
    host.receive("MonitorTick", {9, 9, 0, 0, 0, 0, 0, 0});              // another message
    unsigned char other[8] = {0, 7};
    KVTLumoExtensionEveryMessage(1, 0x120, 0, 0, 8, 0, other);          // the same identifier on another network
    host.receive("BenchStatus", {1, 0x00, 0x28, 0x6B, 0xEE, 0, 0, 0});  // 4000000000 * 0.001 V
    KVTLumoExtensionKeyPress('x', 0);  // not the statistics key
    KVTLumoExtensionKeyPress('s', 0);
    EXPECT_EQ(host.outputs(), (std::vector<std::string>{"signal_monitor: 2 received, last level 4000000.000 V\n",
                                                        "signal_monitor: value 2 set to 5.0\n"}));
    EXPECT_EQ(values[2], 5.0);
}

TEST_F(SignalMonitor, TransmitsATickWithTheReceivedCountEvery100Ms) {
    host.receive("BenchStatus", {0, 1, 0, 0, 0, 0, 0, 0});
    for (uint32_t ms = 1; ms <= 300; ++ms) KVTLumoExtensionProcessMs(ms);
    EXPECT_EQ(host.callsTo("transmitFromSignals").size(), 3u);
    EXPECT_EQ(host.signals("MonitorTick"), (std::map<std::string, double>{{"Tick", 3}, {"Received", 1}}));
    EXPECT_EQ(host.frame("MonitorTick"), (std::vector<uint8_t>{3, 1, 0, 0, 0, 0, 0, 0}));
    KVTLumoExtensionStopped();
    EXPECT_EQ(host.outputs(), std::vector<std::string>{"signal_monitor: stopped after 1 received and 3 sent\n"});
}

}  // namespace
