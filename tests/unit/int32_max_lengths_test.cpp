// Lengths and sizes near INT32_MAX from the host and from application code.
// In a 32-bit process such a length exceeds any buffer there is: what counts
// is that only what the data needs is read or written, and that no length
// arithmetic overflows (a buffer pointer plus INT32_MAX wraps round a 32-bit
// address space).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qorvend/extension.h"
#include "qorvend/messages.h"
#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

constexpr int32_t kHugeLengths[] = {INT32_MAX, INT32_MAX - 1, INT32_MAX - 15, INT32_MAX - 4096, 0x40000000};

using HugeLengths = LibraryTest;

TEST_F(HugeLengths, AReceivedMessageReadsNoMoreThanTheLongRecordHolds) {
    // The host's buffer is as long as the long record: AddressSanitizer, and
    // at 32 bits a wrapped pointer, would catch a read beyond it.
    auto buffer = std::make_unique<unsigned char[]>(GENERIC_LONG_MESSAGE_DATA_BYTES);
    for (int i = 0; i < GENERIC_LONG_MESSAGE_DATA_BYTES; ++i) buffer[i] = static_cast<unsigned char>(i * 3 + 1);
    for (const int32_t length : kHugeLengths) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        hooks().reset();
        KVTLumoExtensionEveryMessage(2, 0x321, 0x0102030405060708LL, 9, length, 0, buffer.get());
        const auto shortEvents = hooks().eventsOf("onMessageReceived");
        ASSERT_EQ(shortEvents.size(), 1u);
        EXPECT_EQ(shortEvents[0].message.iNumDataBytes, GENERIC_MESSAGE_DATA_BYTES);
        EXPECT_EQ(std::memcmp(shortEvents[0].message.btData, buffer.get(), GENERIC_MESSAGE_DATA_BYTES), 0);
        const auto longEvents = hooks().eventsOf("onLongMessageReceived");
        ASSERT_EQ(longEvents.size(), 1u);
        EXPECT_EQ(longEvents[0].longNumDataBytes, GENERIC_LONG_MESSAGE_DATA_BYTES);
        EXPECT_TRUE(std::equal(longEvents[0].longData.begin(), longEvents[0].longData.end(), buffer.get()));
        EXPECT_EQ(longEvents[0].longHostValue64, 0x0102030405060708LL);
    }
}

// A host value text read with a size near INT32_MAX: the text and its
// terminator are stored, nothing after them.
class HugeValueSizes : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host->getSetValue = [this](int32_t opcode, uint32_t, void* data) {
            if (opcode == OPCODE_GET_VALUE_TEXT) {
                auto* out = static_cast<qvchar*>(data);
                std::copy(text.begin(), text.end(), out);
                out[text.size()] = 0;
            }
            return 1;
        };
    }
    qvstring text;
};

TEST_F(HugeValueSizes, ValueTextsAndByteStringsStopAtTheirOwnLength) {
    struct Case {
        const char* name;
        qvstring text;
        int32_t result;
        std::vector<unsigned char> stored;  // the buffer's first bytes, a text's terminator included
    };
    const Case cases[] = {
        {"text", QVTEXT("value at 32 bits"), 16,
         {'v', 'a', 'l', 'u', 'e', ' ', 'a', 't', ' ', '3', '2', ' ', 'b', 'i', 't', 's', 0}},
        {"byte string", QVTEXT("#0x01fF7e"), 3, {0x01, 0xFF, 0x7E}},
        {"empty text", QVTEXT(""), 0, {0}},
    };
    for (const auto& c : cases) {
        for (const int32_t size : kHugeLengths) {
            SCOPED_TRACE(testing::Message() << c.name << ", size " << size);
            text = c.text;
            std::vector<unsigned char> buffer(4096, '#');
            EXPECT_EQ(getValueText(1, buffer.data(), size), c.result);
            EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), buffer.begin()));
            EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(c.stored.size()), buffer.end(),
                                    [](unsigned char b) { return b == '#'; }))
                << "bytes written after the value";
        }
    }
}

TEST_F(HugeLengths, AMessageNameWithACapacityNearInt32MaxIsFoundAndTerminated) {
    host->getMessageName = [](uint32_t, uint32_t, qvchar* name, int32_t capacity) {
        const qvstring found = QVTEXT("DB_Trigger_varnox");
        if (capacity <= static_cast<int32_t>(found.size())) return 0;
        std::copy(found.begin(), found.end(), name);
        name[found.size()] = 0;
        return 1;
    };
    for (const int32_t capacity : kHugeLengths) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        std::vector<char> name(4096, '#');
        EXPECT_EQ(messageNameFromId(0x100, 0, name.data(), capacity), 1);
        EXPECT_STREQ(name.data(), "DB_Trigger_varnox");
        EXPECT_EQ(name[18], '#');
    }
}

}  // namespace
}  // namespace qvtest
