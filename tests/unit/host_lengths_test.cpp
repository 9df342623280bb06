// Every call that hands the host a record's btData with a length, against a
// host that reads or writes exactly that many bytes: whatever iNumDataBytes
// holds, the length stays within btData. Records live on the heap at their
// exact size, so a length past them is also an AddressSanitizer report.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "qorvend/db_messages.h"
#include "qorvend/tx_message.h"
#include "support/db_catalogue.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

constexpr int32_t kLengths[] = {INT_MIN, -5000, -1, 0, 1, 8, 15, 16, 17, 300, 1000, 4095, 4096, 4097, 5000, INT_MAX};

// The length a host must be given for `length` and a buffer of `capacity`.
int32_t within(int32_t length, int32_t capacity) {
    return length < 0 ? 0 : length > capacity ? capacity : length;
}

class HostLengths : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // An honest host: it reads every byte it is given and the update
        // functions write every one of them.
        const auto touch = [this](unsigned char* data, int32_t length, bool write) {
            lengths.push_back(length);
            unsigned sum = 0;
            for (int32_t i = 0; i < length; ++i) {
                sum += data[i];
                if (write) data[i] = static_cast<unsigned char>(0xB0 + i);
            }
            sink += sum;
            return 1;
        };
        host->transmitMessage = [touch](int32_t, uint32_t, int32_t length, int32_t, unsigned char* data) {
            return touch(data, length, false);
        };
        host->transmitFromSignals = [touch](int32_t, uint32_t, unsigned char* data, int32_t length, int32_t, double*,
                                            int32_t) { return touch(data, length, false); };
        host->transmitFromRawSignals = [touch](int32_t, uint32_t, unsigned char* data, int32_t length, int32_t,
                                               int64_t*, int32_t) { return touch(data, length, false); };
        host->updateSignalsFromBytes = [touch](int32_t, uint32_t, unsigned char* data, int32_t length) {
            return touch(data, length, false);
        };
        host->updateBytesFromSignals = [touch](int32_t, uint32_t, double*, int32_t, unsigned char* data,
                                               int32_t length) { return touch(data, length, true); };
        host->updateBytesFromRawSignals = [touch](int32_t, uint32_t, int64_t*, int32_t, unsigned char* data,
                                                  int32_t length) { return touch(data, length, true); };
    }

    // Runs `operation` on a fresh heap record of `size` bytes whose header
    // says `length`, and checks every length the host was given.
    void check(const std::string& what, size_t size, int32_t capacity, int32_t length,
               const std::function<void(void*)>& init, const std::function<void(void*)>& operation) {
        SCOPED_TRACE(what + " with iNumDataBytes " + std::to_string(length));
        auto record = std::make_unique<unsigned char[]>(size);
        std::memset(record.get(), 0, size);
        if (init) init(record.get());
        auto* header = reinterpret_cast<GenericMessage*>(record.get());
        header->iNumDataBytes = length;
        header->btData[0] ^= 0xFF;  // an edit, so the transmits synchronise first where they compare
        lengths.clear();
        operation(record.get());
        ASSERT_FALSE(lengths.empty()) << "the host was not called";
        for (const int32_t handed : lengths) EXPECT_EQ(handed, within(length, capacity));
        EXPECT_EQ(header->iNumDataBytes, length) << "the caller's record keeps its length";
    }

    std::vector<int32_t> lengths;
    unsigned sink = 0;
};

TEST_F(HostLengths, DatabaseMessagesKeepEveryLengthWithinTheirRecord) {
    for (const auto& entry : dbCatalogue()) {
        const int32_t capacity = entry.longRecord ? GENERIC_LONG_MESSAGE_DATA_BYTES : GENERIC_MESSAGE_DATA_BYTES;
        const std::pair<const char*, int32_t (*)(void*)> operations[] = {
            {"Transmit", entry.transmit},
            {"Transmit_raw", entry.transmitRaw},
            {"UpdateBytesFromSignals", entry.updateBytes},
            {"UpdateBytesFromRawSignals", entry.updateBytesRaw},
        };
        for (const auto& [name, operation] : operations) {
            if (operation == nullptr) continue;  // a message without signals has no updates
            for (const int32_t length : kLengths) {
                check(entry.name + "_" + name, entry.recordSize, capacity, length, entry.init,
                      [operation](void* r) { operation(r); });
            }
        }
    }
}

TEST_F(HostLengths, GenericTransmitsAndTheTransmitMessageKeepEveryLengthWithinTheirRecord) {
    const auto init = [](void* r) { TX_data123_HS_CAN_Init(static_cast<TX_data123_HS_CAN*>(r)); };
    for (const int32_t length : kLengths) {
        check("transmitGenericMessage", sizeof(GenericMessage), GENERIC_MESSAGE_DATA_BYTES, length, nullptr,
              [](void* r) { transmitGenericMessage(static_cast<GenericMessage*>(r)); });
        check("transmitGenericLongMessage", sizeof(GenericLongMessage), GENERIC_LONG_MESSAGE_DATA_BYTES, length,
              nullptr, [](void* r) { transmitGenericLongMessage(static_cast<GenericLongMessage*>(r)); });
        check("transmitLongFrame", sizeof(GenericLongMessage), GENERIC_LONG_MESSAGE_DATA_BYTES, length, nullptr,
              [](void* r) { transmitLongFrame(static_cast<GenericLongMessage*>(r), 1); });
        check("TX_data123_HS_CAN_Transmit", sizeof(TX_data123_HS_CAN), GENERIC_MESSAGE_DATA_BYTES, length, init,
              [](void* r) { TX_data123_HS_CAN_Transmit(static_cast<TX_data123_HS_CAN*>(r)); });
        check("TX_data123_HS_CAN_Transmit_raw", sizeof(TX_data123_HS_CAN), GENERIC_MESSAGE_DATA_BYTES, length, init,
              [](void* r) { TX_data123_HS_CAN_Transmit_raw(static_cast<TX_data123_HS_CAN*>(r)); });
    }
}

// A length within the record reaches the host as it stands, and the bytes an
// honest host writes back are exactly the ones it was given.
TEST_F(HostLengths, ALengthWithinTheRecordIsHandedOverAsItStands) {
    auto record = std::make_unique<DB_Trigger_varnox>();
    std::memset(record.get(), 0, sizeof *record);
    DB_Trigger_varnox_Init(record.get());
    record->stMessage.iNumDataBytes = 5;
    std::memset(record->stMessage.btData, 0x11, sizeof record->stMessage.btData);
    lengths.clear();
    EXPECT_EQ(DB_Trigger_varnox_UpdateBytesFromSignals(record.get()), 1);
    EXPECT_EQ(lengths, std::vector<int32_t>{5});
    const unsigned char expected[16] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0x11, 0x11, 0x11,
                                        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(std::memcmp(record->stMessage.btData, expected, sizeof expected), 0);
}

}  // namespace
}  // namespace qvtest
