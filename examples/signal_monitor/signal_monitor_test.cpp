// signal_monitor against the recording fake host: binding, decoding,
// periodic transmit, statistics and host values.
#include <gtest/gtest.h>

#include <map>

#include "qorvend/qorvend.h"
#include "qorvend/testing/fake_host.h"

namespace {

class SignalMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        host.messageInit = [](int32_t, uint32_t, unsigned char*, int32_t* network, int32_t* numDataBytes, int32_t,
                              unsigned char*, uint32_t* id, int32_t* flags, unsigned char*, double*, int32_t,
                              int32_t*, int64_t*, int32_t*) {
            *network = 3;
            *numDataBytes = 8;
            *id = 0x120;
            *flags = 0;
            return 1;
        };
        host.getSetValue = [this](int32_t opcode, uint32_t index, void* data) {
            auto* value = static_cast<double*>(data);
            if (opcode == OPCODE_GET_VALUE_DOUBLE) *value = values[index];
            if (opcode == OPCODE_SET_VALUE_DOUBLE) values[index] = *value;
            return 1;
        };
        host.init();
        EXPECT_EQ(KVTLumoExtensionBeforeStarted(), 1);
        EXPECT_EQ(host.outputs(), std::vector<std::string>{"signal_monitor: DB_Trigger_varnox is 0x120 on network 3\n"});
        host.clear();
    }

    void receive(int32_t network, uint32_t id, uint32_t level) {
        unsigned char data[8] = {0, static_cast<unsigned char>(level), static_cast<unsigned char>(level >> 8),
                                 static_cast<unsigned char>(level >> 16), static_cast<unsigned char>(level >> 24)};
        KVTLumoExtensionEveryMessage(network, id, 0, 0, 8, 0, data);
    }

    qvtest::FakeHost host;
    std::map<uint32_t, double> values;
};

TEST_F(SignalMonitor, DecodesItsMessageOnlyAndReportsOnAKey) {
    values[1] = 2.5;
    receive(3, 0x120, 0x01020304);
    receive(3, 0x121, 7);  // another message
    receive(1, 0x120, 7);  // the same identifier on another network
    receive(3, 0x120, 4000000000u);
    KVTLumoExtensionKeyPress('x', 0);  // not the statistics key
    KVTLumoExtensionKeyPress('s', 0);
    EXPECT_EQ(host.outputs(), (std::vector<std::string>{"signal_monitor: 2 received, last level 4000000000\n",
                                                        "signal_monitor: value 2 set to 5.0\n"}));
    EXPECT_EQ(values[2], 5.0);
}

TEST_F(SignalMonitor, TransmitsACounterEvery100Ms) {
    for (uint32_t ms = 1; ms <= 300; ++ms) KVTLumoExtensionProcessMs(ms);
    const auto transmits = host.callsTo("transmitFromSignals");
    ASSERT_EQ(transmits.size(), 3u);
    for (size_t i = 0; i < transmits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transmits[i].values.at(0), static_cast<double>(i + 1));
        EXPECT_EQ(transmits[i].ints.at(2), 8) << "the bound record's length";
    }
    KVTLumoExtensionStopped();
    EXPECT_EQ(host.outputs(), std::vector<std::string>{"signal_monitor: stopped after 0 received and 3 sent\n"});
}

}  // namespace
