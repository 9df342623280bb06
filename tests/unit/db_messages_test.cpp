// The database message bindings: every message through the generated table,
// then the synchronisation rules on one short and one long record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "qorvend/db_messages.h"
#include "support/db_catalogue.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// A record's storage, zeroed and aligned like the record type.
class RecordBuffer {
public:
    // The size is rounded up to whole 8-byte words, so 20 bytes become 3 words. Storage of
    // uint64_t gives the alignment that the double and 64-bit fields of a record need, which a
    // byte vector would not promise.
    explicit RecordBuffer(size_t size) : words_((size + 7) / 8, 0) {}
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words_.data()); }
    // This view relies on each record beginning with its message header, and it stays valid only
    // as long as the buffer lives.
    GenericMessage& header() { return *reinterpret_cast<GenericMessage*>(words_.data()); }

private:
    std::vector<uint64_t> words_;
};

// Width 64 is returned early because shifting a 64-bit value by 64 is undefined. Narrower widths
// keep the low bits and are zero-extended: 0x7766554433221100 at width 16 gives 0x1100.
int64_t truncated(int64_t raw, int width) {
    return width == 64 ? raw : static_cast<int64_t>(static_cast<uint64_t>(raw) & ((uint64_t{1} << width) - 1));
}

// A host database: what messageInit and messageRawInit write for a message.
struct HostMessage {
    int32_t network = 3;
    int32_t numDataBytes = 8;
    uint32_t id = 0x18FF0102;
    int32_t flags = MSG_FLAG_EXTENDED_ID;
    int64_t hostValue64 = 0x0102030405060708LL;
    int32_t hostValue32 = -77;
    unsigned char fill = 0x40;                  // data byte i is fill + i (mod 256)
    double valueBase = 100.5;                   // value k is base + k
    int64_t rawBase = 0x7766554433221100LL;     // raw k is base + k
    // All signals in the catalogue together number 212, so at 1000 the count passed by the caller
    // is what ends the loops. A test lowers this value to leave entries unwritten.
    int valuesWritten = 1000;                   // entries the host writes
};

// The stubs read db when they are called, not when they are installed. A test can therefore change
// db between two calls, and the next Init, including one inside a transmit, delivers the new
// values.
class DbMessages : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host->messageInit = [this](int32_t, uint32_t, unsigned char* hostInfo, int32_t* network,
                                   int32_t* numDataBytes, int32_t capacity, unsigned char* hostExtra, uint32_t* id,
                                   int32_t* flags, unsigned char* data, double* values, int32_t count,
                                   int32_t* actual, int64_t* hv64, int32_t* hv32) {
            *network = db.network;
            *numDataBytes = db.numDataBytes;
            *id = db.id;
            *flags = db.flags;
            *hv64 = db.hostValue64;
            *hv32 = db.hostValue32;
            // The whole capacity is filled, not just the 8 bytes reported as length, so that tests
            // can check bytes beyond the message length.
            for (int32_t i = 0; i < capacity; ++i) data[i] = static_cast<unsigned char>(db.fill + i);
            // The two host areas get different patterns at their full size, so a swapped or
            // misplaced area shows up when the last byte of each is checked.
            std::memset(hostInfo, 0x11, MESSAGE_HOST_INFO_BYTES);
            std::memset(hostExtra, 0x22, MESSAGE_HOST_EXTRA_BYTES);
            // For a message without signals count is 0, so the null value array is not touched.
            // The count reported afterwards, 12345, matches neither limit, so the expectations
            // hold only if the bindings do not depend on it.
            for (int32_t k = 0; k < count && k < db.valuesWritten; ++k) values[k] = db.valueBase + k;
            *actual = 12345;
            return 0;
        };
        host->messageRawInit = [this](int32_t, uint32_t, int64_t* raw, int32_t count, int32_t* actual) {
            for (int32_t k = 0; k < count && k < db.valuesWritten; ++k) raw[k] = db.rawBase + k;
            *actual = 12345;
            return 0;
        };
        // This is the result of host calls that have no stub. The transmits must return this 9
        // unchanged, while the byte updates turn any nonzero result into 1.
        host->defaultResult = 9;
    }

    HostMessage db;
};

// The totals support each other: 50 messages with signals leave 7 without, and the four width
// counts add up to the 212 signals. A catalogue change has to update them together.
TEST(DbTable, HoldsTheCatalogue) {
    const auto& catalogue = dbCatalogue();
    ASSERT_EQ(catalogue.size(), 57u);
    std::map<int, int> widths;
    int withSignals = 0, longRecords = 0, signals = 0;
    for (const auto& e : catalogue) {
        withSignals += e.signals.empty() ? 0 : 1;
        longRecords += e.longRecord ? 1 : 0;
        signals += static_cast<int>(e.signals.size());
        for (const auto& f : e.signals) ++widths[f.width];
        if (e.signals.empty()) {
            EXPECT_FALSE(e.longRecord) << e.name;
        }
    }
    EXPECT_EQ(withSignals, 50);
    EXPECT_EQ(longRecords, 9);
    EXPECT_EQ(signals, 212);
    EXPECT_EQ(widths, (std::map<int, int>{{8, 111}, {16, 58}, {32, 33}, {64, 10}}));
}

// Each message goes through Init, the getters, both transmits and both byte updates, using the
// offsets and function pointers of its table entry. The host's record of calls is cleared between
// the stages so that each one counts only its own calls.
TEST_F(DbMessages, EveryMessageInitsGetsTransmitsAndUpdatesThroughTheHost) {
    const auto& catalogue = dbCatalogue();
    for (size_t position = 0; position < catalogue.size(); ++position) {
        const auto& e = catalogue[position];
        SCOPED_TRACE(e.name);
        host->clear();
        const auto n = static_cast<int64_t>(e.signals.size());
        const int64_t capacity = e.longRecord ? 4096 : 16;
        // An index above 0xFFFF reaches the host as its low 16 bits.
        *const_cast<int32_t*>(e.index) = 0x50000 + static_cast<int32_t>(position);
        // The position doubles as the index, which gives every message a different one. A binding
        // that used another message's index would be noticed.
        const int64_t index = static_cast<int64_t>(position);

        RecordBuffer buffer(e.recordSize);
        unsigned char* record = buffer.bytes();
        e.init(record);

        const auto inits = host->callsTo("messageInit");
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(inits[0].ints, (std::vector<int64_t>{0, index, capacity, n}));
        // The pointers list counts pointer arguments only, in the order of the host function's
        // parameters: 0 is the host info, 3 the host extra area, 6 the data, 7 the values and 8
        // the actual count.
        EXPECT_EQ(inits[0].pointers[0], record + e.hostInfo);
        EXPECT_EQ(inits[0].pointers[3], record + e.hostExtra);
        EXPECT_EQ(inits[0].pointers[6], record + 28) << "btData";
        EXPECT_EQ(inits[0].pointers[7] == nullptr, n == 0) << "a value array exactly when there are signals";
        const auto rawInits = host->callsTo("messageRawInit");
        ASSERT_EQ(rawInits.size(), n > 0 ? 1u : 0u);
        if (n > 0) {
            EXPECT_EQ(rawInits[0].ints, (std::vector<int64_t>{0, index, n}));
            EXPECT_EQ(rawInits[0].pointers[1], inits[0].pointers[8]) << "the same local count";
        }

        const GenericMessage& m = buffer.header();
        EXPECT_EQ(m.iNetwork, 3);
        EXPECT_EQ(m.iNumDataBytes, 8);
        EXPECT_EQ(m.iID, 0x18FF0102u) << "masking is off";
        EXPECT_EQ(m.iHostValue64, 0x0102030405060708LL);
        EXPECT_EQ(m.iHostValue32, -77);
        const unsigned char* data = record + 28;
        // The copy lies directly behind the data, so its offset depends on the capacity: 28 + 16
        // for a short record and 28 + 4096 for a long one.
        const unsigned char* copy = data + capacity;
        EXPECT_EQ(std::memcmp(data, copy, static_cast<size_t>(capacity)), 0) << "btDataCopy over the whole capacity";
        // Comparing the two areas would also succeed if both were still zero, so the last byte is
        // checked against the host's pattern. It is 0x4F for 16 bytes and 0x3F for 4096, after
        // wrapping at 256.
        EXPECT_EQ(copy[capacity - 1], static_cast<unsigned char>(0x40 + capacity - 1));
        EXPECT_EQ(record[e.hostInfo + MESSAGE_HOST_INFO_BYTES - 1], 0x11);
        EXPECT_EQ(record[e.hostExtra + MESSAGE_HOST_EXTRA_BYTES - 1], 0x22);

        std::vector<double> expectedValues;
        std::vector<int64_t> expectedRaw;
        for (size_t k = 0; k < e.signals.size(); ++k) {
            const auto& f = e.signals[k];
            double value;
            // The field is known only by its byte offset, and copying reads it without treating
            // raw bytes as a double object.
            std::memcpy(&value, record + f.value, sizeof value);
            EXPECT_EQ(value, 100.5 + static_cast<double>(k)) << "Signal" << k + 1;
            expectedValues.push_back(100.5 + static_cast<double>(k));
            // With the default base, a first signal of 8 bits is expected as 0x00 and a second one
            // of 8 bits as 0x01.
            expectedRaw.push_back(truncated(0x7766554433221100LL + static_cast<int64_t>(k), f.width));
        }

        if (n > 0) {
            // No expected entry equals -1, so an element the getters fail to write stays visible.
            std::vector<double> values(e.signals.size(), -1);
            std::vector<int64_t> raw(e.signals.size(), -1);
            e.getSignals(record, values.data());
            e.getRawSignals(record, raw.data());
            EXPECT_EQ(values, expectedValues);
            EXPECT_EQ(raw, expectedRaw) << "raw fields cut to their width, zero-extended";
        }

        host->clear();
        EXPECT_EQ(e.transmit(record), 9);
        EXPECT_EQ(e.transmitRaw(record), 9);
        const auto signalTransmits = host->callsTo("transmitFromSignals");
        const auto rawTransmits = host->callsTo("transmitFromRawSignals");
        ASSERT_EQ(signalTransmits.size(), 1u);
        ASSERT_EQ(rawTransmits.size(), 1u);
        // The 8 and the 3 are the length and network that Init stored in the record, and the last
        // number is the signal count.
        EXPECT_EQ(signalTransmits[0].ints, (std::vector<int64_t>{0, index, 8, 3, n}));
        EXPECT_EQ(rawTransmits[0].ints, (std::vector<int64_t>{0, index, 8, 3, n}));
        EXPECT_EQ(signalTransmits[0].pointers[0], data);
        EXPECT_EQ(signalTransmits[0].values, expectedValues);
        EXPECT_EQ(rawTransmits[0].raw, expectedRaw);
        EXPECT_TRUE(host->callsTo("updateSignalsFromBytes").empty()) << "nothing was edited";

        if (n > 0) {
            host->clear();
            EXPECT_EQ(e.updateBytes(record), 1);
            EXPECT_EQ(e.updateBytesRaw(record), 1);
            const auto updates = host->callsTo("updateBytesFromSignals");
            const auto rawUpdates = host->callsTo("updateBytesFromRawSignals");
            ASSERT_EQ(updates.size(), 1u);
            ASSERT_EQ(rawUpdates.size(), 1u);
            // Here the signal count comes before the data length, the reverse of the order in the
            // transmit calls.
            EXPECT_EQ(updates[0].ints, (std::vector<int64_t>{0, index, n, 8}));
            EXPECT_EQ(updates[0].values, expectedValues);
            EXPECT_EQ(updates[0].pointers[1], data);
            EXPECT_EQ(rawUpdates[0].raw, expectedRaw);
        } else {
            // Callers of the table must test these entries before calling them, since messages
            // without signals have none.
            EXPECT_EQ(e.getSignals, nullptr);
            EXPECT_EQ(e.updateBytes, nullptr);
            EXPECT_EQ(signalTransmits[0].pointers[1], nullptr);
        }
    }
}

// With one entry written, Signal1 takes the host's value and the others must read 0 instead of
// leftover memory.
TEST_F(DbMessages, EntriesTheHostDoesNotWriteStayZero) {
    db.valuesWritten = 1;
    DB_Trigger_varnox record{};
    DB_Trigger_varnox_Init(&record);
    EXPECT_EQ(record.Signal1, 100.5);
    EXPECT_EQ(record.Signal2, 0.0);
    EXPECT_EQ(record.Signal3, 0.0);
    EXPECT_EQ(record.Signal2_raw, 0u);
}

// Raw values arrive as 64-bit numbers, one higher for each signal. From 0x1FF the first field
// keeps 0xFF in its 8 bits, and the second holds 0x200 completely in its 32 bits.
TEST_F(DbMessages, RawFieldsKeepTheirWidth) {
    db.rawBase = 0x1FF;
    DB_Trigger_varnox trigger{};  // raw widths 8, 32, 8
    DB_Trigger_varnox_Init(&trigger);
    EXPECT_EQ(trigger.Signal1_raw, 0xFF);
    EXPECT_EQ(trigger.Signal2_raw, 0x200u);
    int64_t raw[3];
    DB_Trigger_varnox_GetRawSignals(&trigger, raw);
    EXPECT_EQ(raw[0], 255);

    // The same base gives -2 for the first signal and -1 for the second. The 32-bit field stores
    // the latter as 0xFFFFFFFF, which reads back as 4294967295.
    db.rawBase = -2;  // all bits set but the lowest
    DB_Report_Message__GPS_Latitude__varnox latitude{};  // one 64-bit field
    DB_Report_Message__GPS_Latitude__varnox_Init(&latitude);
    DB_Report_Message__GPS_Latitude__varnox_GetRawSignals(&latitude, raw);
    EXPECT_EQ(raw[0], -2) << "a 64-bit field keeps the full value";
    DB_Trigger_varnox_Init(&trigger);
    EXPECT_EQ(trigger.Signal2_raw, 0xFFFFFFFFu);  // raw value -1
    DB_Trigger_varnox_GetRawSignals(&trigger, raw);
    EXPECT_EQ(raw[1], 0xFFFFFFFFLL) << "zero-extended, not sign-extended";
}

// Resynchronising is triggered by differing bytes, not by changed fields. The scaled and raw
// fields are also independent: setting Signal3_raw to 7 leaves Signal3 at 102.5 in the other
// transmit.
TEST_F(DbMessages, EditedSignalFieldsAloneAreTransmittedAsTheyStand) {
    DB_Trigger_varnox record{};
    DB_Trigger_varnox_Init(&record);
    record.Signal2 = -42.25;
    record.Signal3_raw = 7;
    host->clear();
    DB_Trigger_varnox_Transmit(&record);
    DB_Trigger_varnox_Transmit_raw(&record);
    EXPECT_TRUE(host->callsTo("updateSignalsFromBytes").empty());
    EXPECT_TRUE(host->callsTo("messageInit").empty());
    EXPECT_EQ(host->callsTo("transmitFromSignals").at(0).values, (std::vector<double>{100.5, -42.25, 102.5}));
    EXPECT_EQ(host->callsTo("transmitFromRawSignals").at(0).raw.at(2), 7);
}

// Transmit finds btData different from btDataCopy, hands the bytes to the host and then runs Init
// again. That Init reloads all the fields, so values set by hand before a byte edit do not survive
// it.
TEST_F(DbMessages, AByteEditWithinTheLengthResynchronisesBeforeTransmitting) {
    DB_Trigger_varnox record{};
    DB_Trigger_varnox_Init(&record);
    record.Signal1 = 555.0;  // lost: the Init after the byte edit brings the host's values
    record.stMessage.btData[2] = 0xEE;
    db.valueBase = 7.5;
    host->clear();
    DB_Trigger_varnox_Transmit(&record);
    const auto updates = host->callsTo("updateSignalsFromBytes");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].ints, (std::vector<int64_t>{0, 42, 8}));
    EXPECT_EQ(updates[0].bytes.at(2), 0xEE) << "the edited bytes reach the host";
    EXPECT_EQ(host->callsTo("messageInit").size(), 1u);
    EXPECT_EQ(host->callsTo("transmitFromSignals").at(0).values, (std::vector<double>{7.5, 8.5, 9.5}));
    // The order is part of the rule: the host must have the edited bytes before Init asks it for
    // values, and the transmit must come last to send the reloaded ones.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& c : host->calls()) out.push_back(c.fn);
        return out;
    }();
    EXPECT_EQ(names, (std::vector<std::string>{"updateSignalsFromBytes", "messageInit", "messageRawInit",
                                               "transmitFromSignals"}));
}

// Transmit compares only the bytes within the message length, limited to 0 through 16, whereas
// Transmit_raw compares the full capacity. An edit at byte 12 of an 8-byte message is therefore
// noticed by the raw variant alone.
TEST_F(DbMessages, TheTwoTransmitsCompareDifferentSpans) {
    struct Case {
        std::string name;
        int32_t length;  // iNumDataBytes at transmit
        int editedByte;
        bool transmitUpdates, rawUpdates;
        int32_t handedOver;  // the length the host is given: kept within btData
    };
    const Case cases[] = {
        {"inside the length", 8, 3, true, true, 8},
        {"beyond the length", 8, 12, false, true, 8},
        {"length 0", 0, 0, false, true, 0},
        {"negative length compares nothing", -5, 0, false, true, 0},
        {"length beyond the capacity compares the capacity", 100, 15, true, true, 16},
        {"nothing edited", 8, -1, false, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DB_Trigger_varnox record{};
        DB_Trigger_varnox_Init(&record);
        if (c.editedByte >= 0) record.stMessage.btData[c.editedByte] ^= 0xFF;
        // The length is set after Init because Init overwrites it with the host's 8.
        record.stMessage.iNumDataBytes = c.length;
        // The copy has to be taken before the first transmit, since a resynchronisation there
        // would remove the difference that the raw transmit is meant to find.
        DB_Trigger_varnox copy = record;
        host->clear();
        DB_Trigger_varnox_Transmit(&record);
        EXPECT_EQ(host->callsTo("updateSignalsFromBytes").size(), c.transmitUpdates ? 1u : 0u);
        // After an update the inner Init has reset the length to 8, so the caller's length can be
        // seen in the transmit call only when no update took place.
        if (!c.transmitUpdates) {
            EXPECT_EQ(host->callsTo("transmitFromSignals").at(0).ints.at(2), c.handedOver);
        }
        host->clear();
        DB_Trigger_varnox_Transmit_raw(&copy);
        const auto updates = host->callsTo("updateSignalsFromBytes");
        ASSERT_EQ(updates.size(), c.rawUpdates ? 1u : 0u);
        // The update call comes before the inner Init, so it still shows the caller's length after
        // limiting: 100 becomes 16 and -5 becomes 0.
        if (c.rawUpdates) {
            EXPECT_EQ(updates[0].ints.at(2), c.handedOver) << "the caller's length, within btData";
        }
    }
}

// The record carries two 4096-byte areas and is kept on the heap. The edit at the last byte lies
// far beyond the length of 8, so only the raw transmit may react to it.
TEST_F(DbMessages, ALongRecordSynchronisesAll4096Bytes) {
    auto record = std::make_unique<DB_GPS_Location_HS_CAN>();
    DB_GPS_Location_HS_CAN_Init(record.get());
    EXPECT_EQ(std::memcmp(record->stMessage.btData, record->stMessage.btDataCopy, 4096), 0);
    record->stMessage.btData[4095] ^= 1;
    host->clear();
    DB_GPS_Location_HS_CAN_Transmit(record.get());
    EXPECT_TRUE(host->callsTo("updateSignalsFromBytes").empty());
    DB_GPS_Location_HS_CAN_Transmit_raw(record.get());
    EXPECT_EQ(host->callsTo("updateSignalsFromBytes").size(), 1u);
}

// Any nonzero host result counts as success, including -3. Success copies the new bytes to
// btDataCopy, so the following transmit sees no difference. After a 0 the copy stays behind,
// although btData has changed, and the transmit resynchronises.
TEST_F(DbMessages, UpdatesSynchroniseOnlyWhenTheHostSucceeds) {
    for (int32_t result : {0, 1, -3}) {
        SCOPED_TRACE(result);
        DB_Trigger_varnox record{};
        DB_Trigger_varnox_Init(&record);
        host->updateBytesFromSignals = [&](int32_t, uint32_t, double*, int32_t, unsigned char* data, int32_t) {
            data[0] = 0x99;  // the host writes its encoding, whatever it reports
            return result;
        };
        const unsigned char before = record.stMessage.btDataCopy[0];
        EXPECT_EQ(DB_Trigger_varnox_UpdateBytesFromSignals(&record), result != 0 ? 1 : 0);
        EXPECT_EQ(record.stMessage.btDataCopy[0], result != 0 ? 0x99 : before);
        host->clear();
        DB_Trigger_varnox_Transmit(&record);
        EXPECT_EQ(host->callsTo("updateSignalsFromBytes").size(), result != 0 ? 0u : 1u);
    }
    host->updateBytesFromRawSignals = [](int32_t, uint32_t, int64_t*, int32_t, unsigned char*, int32_t) { return 0; };
    DB_Trigger_varnox record{};
    DB_Trigger_varnox_Init(&record);
    EXPECT_EQ(DB_Trigger_varnox_UpdateBytesFromRawSignals(&record), 0);
}

// Masking needs both the switch and the extended flag. With both, 0x98FF0ABC becomes 0x18FF0800.
TEST_F(DbMessages, InitMasksExtendedIdentifiersWhenEnabledAlsoInsideATransmit) {
    db.id = 0x98FF0ABCu;
    DB_Trigger_varnox record{};
    DB_Trigger_varnox_Init(&record);
    EXPECT_EQ(record.stMessage.iID, 0x98FF0ABCu);
    enableExtendedIdMasking();
    DB_Trigger_varnox_Init(&record);
    EXPECT_EQ(record.stMessage.iID, 0x18FF0800u);
    // The unmasked identifier is put back and a byte is edited to force the Init inside Transmit,
    // which has to apply the mask again.
    record.stMessage.iID = 0x98FF0ABCu;
    record.stMessage.btData[0] ^= 1;
    DB_Trigger_varnox_Transmit(&record);
    EXPECT_EQ(record.stMessage.iID, 0x18FF0800u);
    db.flags = 0;
    DB_Trigger_varnox_Init(&record);
    EXPECT_EQ(record.stMessage.iID, 0x98FF0ABCu) << "only identifiers flagged extended";
}

// There are no fields to bring up to date, so a byte edit goes out directly. The transmits receive
// a null value array and a signal count of 0.
TEST_F(DbMessages, AMessageWithoutSignalsNeverUpdatesFromBytes) {
    DB_ZARU_A_Reboot_varnox record{};
    DB_ZARU_A_Reboot_varnox_Init(&record);
    EXPECT_EQ(host->callsTo("messageInit").at(0).ints, (std::vector<int64_t>{0, 24, 16, 0}));
    EXPECT_TRUE(host->callsTo("messageRawInit").empty());
    record.stMessage.btData[0] ^= 0xFF;
    host->clear();
    DB_ZARU_A_Reboot_varnox_Transmit(&record);
    DB_ZARU_A_Reboot_varnox_Transmit_raw(&record);
    EXPECT_TRUE(host->callsTo("updateSignalsFromBytes").empty());
    EXPECT_EQ(host->callsTo("transmitFromSignals").at(0).pointers.at(1), nullptr);
    EXPECT_EQ(host->callsTo("transmitFromRawSignals").at(0).ints.at(4), 0);
}

}  // namespace
}  // namespace qvtest
