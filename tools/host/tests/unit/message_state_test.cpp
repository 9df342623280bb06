// A database message's current state: the last frame of it delivered to the
// plug-in or sent, as messageInit and messageRawInit answer it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_functions_fixture.h"
#include "host_table/emulator.h"
#include "measurement/measurement.h"
#include "qorvend/messages.h"

namespace qvhost {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// What messageInit and messageRawInit answered for one message.
struct State {
    int32_t result = 0;
    int32_t network = -1;
    int32_t length = -1;
    uint32_t id = 0;
    int32_t flags = -1;
    std::vector<uint8_t> bytes;
    std::vector<double> values;
    std::vector<int64_t> raw;
};

State readState(const HostFunctionTable& table, HostHandle handle, uint32_t index, int32_t count) {
    State s;
    unsigned char info[72], extra[8], data[64];
    int32_t signals = 0, hv32 = 0;
    int64_t hv64 = 0;
    s.values.assign(static_cast<size_t>(count), -1.0);
    s.raw.assign(static_cast<size_t>(count), -1);
    s.result = table.messageInit(handle, MESSAGE_KIND_DATABASE, index, info, &s.network, &s.length, 64, extra, &s.id,
                                 &s.flags, data, s.values.data(), count, &signals, &hv64, &hv32);
    s.bytes.assign(data, data + (s.length > 0 ? s.length : 0));
    table.messageRawInit(handle, MESSAGE_KIND_DATABASE, index, s.raw.data(), count, &signals);
    return s;
}

// A plug-in inside the test: EveryMessage records the state of one
// database message (EngineData of examples/example.dbc) as the host answers
// it during that frame.
namespace inprocess {

HostHandle handle = nullptr;
HostFunctionTable table{};
uint32_t watched = 0;
std::vector<State> seen;

void QORVEND_CALL init(HostHandle h, HostFunctionTable* t) {
    handle = h;
    table = *t;
}
int32_t QORVEND_CALL beforeStarted() { return 1; }
void QORVEND_CALL nothing() {}
void QORVEND_CALL main(uint32_t) {}
void QORVEND_CALL processMs(uint32_t) {}
void QORVEND_CALL everyMessage(int32_t, uint32_t, int64_t, int32_t, int32_t, int32_t, unsigned char*) {
    seen.push_back(readState(table, handle, watched, 4));
}
void QORVEND_CALL fourWords(uint32_t, uint32_t, uint32_t, uint32_t) {}
void QORVEND_CALL keyPress(uint32_t, uint32_t) {}

EntryPoints entryPoints() {
    EntryPoints e;
    e.init = init;
    e.beforeStarted = beforeStarted;
    e.started = nothing;
    e.main = main;
    e.processMs = processMs;
    e.processGui = nothing;
    e.everyMessage = everyMessage;
    e.errorFrame = fourWords;
    e.errorState = fourWords;
    e.keyPress = keyPress;
    e.stopped = nothing;
    return e;
}

}  // namespace inprocess

class MessageState : public HostFunctions {
protected:
    void TearDown() override {
        HostFunctions::TearDown();
        inprocess::seen.clear();
    }
};

// example.dbc: EngineData (0x100, standard) with EngineSpeed in bytes 0-1
// big-endian at 0.25 rpm and CoolantTemp in byte 2 at offset -40;
// BatteryStatus (0x18FEF1FE, extended) with Voltage in bytes 0-1
// little-endian at 0.01 V.
TEST_F(MessageState, AReplayedFrameIsWhatInitAnswersDuringItsEveryMessage) {
    start(makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0));
    const int32_t engine = find(OBJECT_TYPE_DATABASE_MESSAGE, "EngineData");
    const int32_t battery = find(OBJECT_TYPE_DATABASE_MESSAGE, "BatteryStatus");
    ASSERT_GE(engine, 0);
    ASSERT_GE(battery, 0);
    inprocess::watched = static_cast<uint32_t>(engine);

    const std::vector<uint8_t> first = {0x0C, 0x80, 0x7D, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> second = {0x1F, 0x40, 0x50, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::vector<uint8_t> other(8, 0xFF);
    const std::vector<uint8_t> shortFrame = {0x00, 0x28};
    const std::vector<uint8_t> volts = {0xD0, 0x04};  // 1232 = 12.32 V
    struct Frame {
        int32_t network;
        uint32_t id;
        bool extended;
        bool remote;
        const std::vector<uint8_t>& data;
    };
    const Frame frames[] = {
        {0, 0x100, false, false, first},
        {0, 0x100, false, false, second},
        {1, 0x100, false, false, other},        // another network
        {0, 0x100, true, false, other},         // an extended identifier 0x100
        {0, 0x100, false, true, other},         // a remote request: no data
        {0, 0x18FEF1FE, true, false, volts},    // another message
        {0, 0x100, false, false, shortFrame},   // shorter than the message
    };
    Replay replay;
    int64_t t = 1'000'000;
    for (const Frame& f : frames) {
        const auto length = static_cast<uint8_t>(f.remote ? 0 : f.data.size());
        replay.append(t += 1000, f.id, f.extended, false, f.remote, f.network, f.data.data(), length);
    }
    OwnedReplaySource source(std::move(replay));
    Options options;
    options.fast = true;
    output_->setQuiet(true);  // no summary on the test's stderr
    ASSERT_EQ(runMeasurement(options, inprocess::entryPoints(), *emulator_, *output_, source), 0);

    struct Expected {
        const std::vector<uint8_t>& bytes;
        double speed;
        double temperature;
        int64_t rawSpeed;
        int64_t rawTemperature;
    };
    const std::vector<uint8_t> shortPadded = {0x00, 0x28, 0, 0, 0, 0, 0, 0};
    const Expected expected[] = {
        {first, 800, 85, 0x0C80, 0x7D},
        {second, 2000, 40, 0x1F40, 0x50},
        {second, 2000, 40, 0x1F40, 0x50},
        {second, 2000, 40, 0x1F40, 0x50},
        {second, 2000, 40, 0x1F40, 0x50},
        {second, 2000, 40, 0x1F40, 0x50},
        {shortPadded, 10, -40, 0x28, 0},
    };
    ASSERT_EQ(inprocess::seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const State& s = inprocess::seen[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.network, 0);
        EXPECT_EQ(s.id, 0x100u);
        EXPECT_EQ(s.flags, 0);
        EXPECT_EQ(s.bytes, e.bytes);
        EXPECT_DOUBLE_EQ(s.values[0], e.speed);
        EXPECT_DOUBLE_EQ(s.values[1], e.temperature);
        EXPECT_EQ(s.raw[0], e.rawSpeed);
        EXPECT_EQ(s.raw[1], e.rawTemperature);
    }
    // The extended frame went to the extended message, and the state stays after the measurement.
    const State after = readState(table_, handle_, static_cast<uint32_t>(battery), 4);
    EXPECT_NEAR(after.values[0], 12.32, 1e-9);
    EXPECT_EQ(after.raw[0], 1232);
    EXPECT_EQ(after.flags, MSG_FLAG_EXTENDED_ID);
    EXPECT_EQ(readState(table_, handle_, static_cast<uint32_t>(engine), 4).bytes, shortPadded);
}

// The built-in database puts a message on the network its name ends with:
// DB_ICU_HS_CAN (0x238) on "HS CAN", DB_Report_Message_varnox (0x200) on
// "varnox". A frame changes the message only on that network.
TEST_F(MessageState, FramesMatchTheBuiltInMessagesByIdentifierAndNetwork) {
    start(makeDefaultDatabase());
    const int32_t icu = find(OBJECT_TYPE_DATABASE_MESSAGE, "DB_ICU_HS_CAN");
    const int32_t report = find(OBJECT_TYPE_DATABASE_MESSAGE, "DB_Report_Message_varnox");
    const int32_t varnox = find(OBJECT_TYPE_NETWORK, "varnox");
    ASSERT_GE(icu, 0);
    ASSERT_GE(report, 0);
    ASSERT_GT(varnox, 0);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        int32_t network;
        uint32_t id;
        bool extended;
        int32_t changes;  // the message whose state the frame becomes, or -1
    };
    const Case cases[] = {
        {0, 0x238, false, icu},
        {varnox, 0x238, false, -1},
        {0, 0x238, true, -1},
        {varnox, 0x200, false, report},
        {0, 0x200, false, -1},
        {-1, 0x200, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("network " + std::to_string(c.network) + " id " + std::to_string(c.id) +
                     (c.extended ? " extended" : ""));
        start(makeDefaultDatabase());
        emulator_->frameDelivered(c.network, c.id, c.extended, bytes, sizeof bytes);
        for (int32_t message : {icu, report}) {
            const State s = readState(table_, handle_, static_cast<uint32_t>(message), 1);
            const bool changed = s.bytes.size() >= 8 && std::memcmp(s.bytes.data(), bytes, 8) == 0;
            EXPECT_EQ(changed, message == c.changes) << "message " << message;
        }
    }
}

// A generic transmit of a database message's identifier on its network is
// its state too; the same identifier elsewhere, or extended, is not.
TEST_F(MessageState, AGenericTransmitOfAMessageIsItsState) {
    start(makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0));
    const int32_t engine = find(OBJECT_TYPE_DATABASE_MESSAGE, "EngineData");
    ASSERT_GE(engine, 0);
    const auto engineState = [&] { return readState(table_, handle_, static_cast<uint32_t>(engine), 4); };
    unsigned char sent[3] = {0x0C, 0x80, 0x7D};
    // Before the measurement nothing is sent, so nothing changes.
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 0x100, 3, 0, sent), 0);
    EXPECT_EQ(engineState().bytes, std::vector<uint8_t>(8, 0));

    emulator_->startMeasurement();
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 0x100, 3, 0, sent), 1);
    const State s = engineState();
    EXPECT_EQ(s.bytes, (std::vector<uint8_t>{0x0C, 0x80, 0x7D, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(s.values[0], 800);
    EXPECT_DOUBLE_EQ(s.values[1], 85);

    unsigned char other[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(table_.transmitMessage(handle_, 1, 0x100, 8, 0, other), 1);
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 0x100, 8, MSG_FLAG_EXTENDED_ID, other), 1);
    EXPECT_EQ(engineState().bytes, s.bytes);
    emulator_->stopMeasurement();
}

// Messages of a DBC file that share an identifier: a frame of it on their
// network, delivered or sent (generically or as one of them), is the current
// state of each, which decodes its own signals; the same identifier on
// another network is another message's.
TEST_F(MessageState, AFrameOfASharedIdentifierIsTheStateOfEachOfItsMessages) {
    Database db;
    db.networks = makeDefaultDatabase().networks;
    std::istringstream in("BO_ 291 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n"
                          "BO_ 291 B: 8 N\n SG_ Y : 8|16@1+ (1,0) [0|0] \"\" N\n"
                          "BO_ 291 C: 8 N\n SG_ Z : 0|8@1+ (1,0) [0|0] \"\" N\n"
                          "BO_ 292 D: 8 N\n SG_ W : 0|8@1+ (1,0) [0|0] \"\" N\n");
    db.messages = parseDbc(in, "shared.dbc");
    ASSERT_EQ(db.messages.size(), 4u);
    for (size_t i = 0; i < db.messages.size(); ++i) {
        Message& m = db.messages[i];
        m.network = i == 2 ? 1 : 0;  // C: the identifier on another network
        m.initialData.assign(m.length, 0);
        m.data = m.initialData;
        db.databaseMessages.push_back(i);
        db.transmitMessages.push_back(i);
    }
    start(std::move(db));
    const auto first = [&](const char* name) {
        const int32_t index = find(OBJECT_TYPE_DATABASE_MESSAGE, name);
        EXPECT_GE(index, 0) << name;
        const State s = readState(table_, handle_, static_cast<uint32_t>(index), 1);
        return s.values.at(0);
    };

    const uint8_t frame[8] = {0x11, 0x22, 0x33, 0, 0, 0, 0, 0};
    emulator_->frameDelivered(0, 291, false, frame, sizeof frame);
    EXPECT_EQ(first("A"), 0x11);
    EXPECT_EQ(first("B"), 0x3322);
    EXPECT_EQ(first("C"), 0);
    EXPECT_EQ(first("D"), 0);
    const uint8_t elsewhere[1] = {0x44};
    emulator_->frameDelivered(1, 291, false, elsewhere, sizeof elsewhere);
    EXPECT_EQ(first("C"), 0x44);
    EXPECT_EQ(first("A"), 0x11);

    emulator_->startMeasurement();
    unsigned char generic[3] = {0x55, 0x66, 0x77};
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 291, 3, 0, generic), 1);
    EXPECT_EQ(first("A"), 0x55);
    EXPECT_EQ(first("B"), 0x7766);
    EXPECT_EQ(first("C"), 0x44);

    // B sent from its values: A reads that frame's byte 0 (B left it as it was).
    const int32_t b = find(OBJECT_TYPE_DATABASE_MESSAGE, "B");
    unsigned char bytes[8] = {0x99, 0, 0, 0, 0, 0, 0, 0};
    double y = 0x1234;
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(b), bytes, 8, 0, &y, 1),
              1);
    EXPECT_EQ(first("B"), 0x1234);
    EXPECT_EQ(first("A"), 0x99);
    EXPECT_EQ(first("C"), 0x44);
    emulator_->stopMeasurement();
}

// A plug-in asking for another number of values than the message has
// signals gets one warning per message, whichever Init it calls.
TEST_F(MessageState, WarnsOnceWhenThePluginAsksForAnotherNumberOfValues) {
    start(makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0));
    const int32_t engine = find(OBJECT_TYPE_DATABASE_MESSAGE, "EngineData");
    const int32_t battery = find(OBJECT_TYPE_DATABASE_MESSAGE, "BatteryStatus");
    ASSERT_GE(engine, 0);
    ASSERT_GE(battery, 0);
    // Matching counts, and calls that ask for no values, are quiet.
    readState(table_, handle_, static_cast<uint32_t>(engine), 4);
    unsigned char info[72], extra[8], data[64];
    int32_t network, length, flags, signals, hv32;
    uint32_t id;
    int64_t hv64;
    table_.messageInit(handle_, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(engine), info, &network, &length, 64,
                       extra, &id, &flags, data, nullptr, 0, &signals, &hv64, &hv32);
    EXPECT_EQ(signals, 4);
    EXPECT_EQ(readAll(err_), "");

    const State three = readState(table_, handle_, static_cast<uint32_t>(engine), 3);
    readState(table_, handle_, static_cast<uint32_t>(engine), 5);
    int64_t raw[2];
    table_.messageRawInit(handle_, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(engine), raw, 2, &signals);
    EXPECT_EQ(three.result, 1);  // still answered, as far as the values go
    const std::string warnings = readAll(err_);
    EXPECT_EQ(occurrences(warnings, "messageInit: message \"EngineData\" has 4 signals in the database; "
                                    "the plug-in asked for 3 values"),
              1u)
        << warnings;
    EXPECT_EQ(occurrences(warnings, "\"EngineData\""), 1u) << warnings;

    // Another message gets its own warning, from messageRawInit too.
    table_.messageRawInit(handle_, MESSAGE_KIND_DATABASE, static_cast<uint32_t>(battery), raw, 2, &signals);
    EXPECT_EQ(occurrences(readAll(err_), "messageRawInit: message \"BatteryStatus\" has 4 signals in the database; "
                                         "the plug-in asked for 2 values"),
              1u);
}

}  // namespace
}  // namespace qvhost
