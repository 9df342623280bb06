// The CSV replay, run through KVTLumoExtensionMain against files written at
// the fixed path under a temporary drive root.
#include <gtest/gtest.h>

#include "csv_replay.h"
#include "platform/platform.h"
#include "qorvend/extension.h"
#include "support/library_fixture.h"
#include "support/samples_file.h"

namespace qvtest {
namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// The data bytes the host puts into the transmit message at Init.
const Bytes kHostBytes = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};

// Only indexes 1 to 3 are replaced, so byte 0 and bytes 4 to 7 of an expected transmit must be
// exactly what the host delivered at Init. Passing 0xB2 or 0xB3 for b2 or b3 states that the
// record left that byte alone.
Bytes withBytes123(int b1, int b2, int b3) {
    Bytes bytes = kHostBytes;
    bytes[1] = static_cast<uint8_t>(b1);
    bytes[2] = static_cast<uint8_t>(b2);
    bytes[3] = static_cast<uint8_t>(b3);
    return bytes;
}

class CsvReplay : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The stub reports 3 data bytes while transmitted() expects a length of 8, so the replay
        // must not take its length from the host. The network, 2, does have to reach the transmit
        // call.
        host->messageInit = [](int32_t, uint32_t, unsigned char*, int32_t* network, int32_t* numDataBytes,
                               int32_t, unsigned char*, uint32_t* id, int32_t*, unsigned char* data, double*,
                               int32_t, int32_t*, int64_t*, int32_t*) {
            *network = 2;
            *numDataBytes = 3;
            *id = 0x7E0;
            // The first eight of these sixteen bytes must stay equal to kHostBytes, or the
            // expected transmits no longer match.
            for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(0xB0 + i);
            return 0;
        };
        // The replay runs only because this action calls it from onMain, so a test starts one by
        // calling KVTLumoExtensionMain.
        hooks().action = [](const std::string& hook) {
            if (hook == "onMain") qorvend::app::runCsvReplay();
        };
    }

    void writeSamples(const std::string& content) { samples_.write(content); }

    // The call arguments are checked here as the bytes are collected, so every test using this
    // helper also checks message kind, index, length and network. EXPECT_EQ records a mismatch but
    // still lets the full list be returned.
    std::vector<Bytes> transmitted() const {
        std::vector<Bytes> out;
        for (const auto& c : host->callsTo("transmitFromSignals")) {
            EXPECT_EQ(c.ints, (std::vector<int64_t>{2, 0, 8, 2, 0})) << "kind, index, 8 bytes, network, no values";
            out.push_back(c.bytes);
        }
        return out;
    }

    SamplesFile samples_;
};

// The cases also fix what carries over between records: a field that is absent keeps the byte from
// the record before. In the last case "1,2" followed by "4" sends 4, 2, 0xB3, where the 2 is left
// from the first record.
TEST_F(CsvReplay, RecordsArePrintedStoredAndTransmitted) {
    struct Case {
        std::string name;
        std::string file;
        Texts printed;
        std::vector<Bytes> transmits;
    };
    // The loop stops at exactly 300 characters, 150 times "9,", which is past the 254 that are
    // kept. The cut record still holds more than six fields.
    const std::string longRecord = [] {
        std::string r;
        while (r.size() < 300) r += "9,";
        return r;
    }();
    // Fields one to three set bytes and print with "b1=", while four to six are only printed. A
    // line of commas has no fields but is still transmitted, repeating the previous bytes. Bytes
    // are the number modulo 256: 300 gives 44 and -0300 gives 212, since -300 + 512 = 212. Strings
    // holding a NUL are built with an explicit length, because construction from a plain literal
    // would stop at the NUL.
    const std::vector<Case> cases = {
        {"six fields", "1,2,3,4,5,6\n",
         {"b1=1, ", "b1=2, ", "b1=3, ", "4, ", "5, ", "6 \n"}, {withBytes123(1, 2, 3)}},
        {"two fields keep byte 3", "7,8\n", {"b1=7, ", "b1=8, "}, {withBytes123(7, 8, 0xB3)}},
        {"empty fields do not exist", "1,2,3\n1,,9\n",
         {"b1=1, ", "b1=2, ", "b1=3, ", "b1=1, ", "b1=9, "}, {withBytes123(1, 2, 3), withBytes123(1, 9, 3)}},
        {"blanks split records", "1, 2, 3\n",
         {"b1=1, ", "b1=2, ", "b1=3, "},
         {withBytes123(1, 0xB2, 0xB3), withBytes123(2, 0xB2, 0xB3), withBytes123(3, 0xB2, 0xB3)}},
        {"commas only", "5,6,7\n,,,\n", {"b1=5, ", "b1=6, ", "b1=7, "},
         {withBytes123(5, 6, 7), withBytes123(5, 6, 7)}},
        {"fields beyond six are ignored", "1,2,3,4,5,6,7,8\n",
         {"b1=1, ", "b1=2, ", "b1=3, ", "4, ", "5, ", "6 \n"}, {withBytes123(1, 2, 3)}},
        {"low 8 bits", "300,-1,abc\n", {"b1=300, ", "b1=-1, ", "b1=abc, "}, {withBytes123(44, 255, 0)}},
        {"long digit runs and signs", "99999999999999999999999999999,-0300,+7x\n",
         {"b1=99999999999999999999999999999, ", "b1=-0300, ", "b1=+7x, "}, {withBytes123(255, 212, 7)}},
        {"empty file", "", {}, {}},
        {"no final line break", "4,5\n6,7", {"b1=4, ", "b1=5, ", "b1=6, ", "b1=7, "},
         {withBytes123(4, 5, 0xB3), withBytes123(6, 7, 0xB3)}},
        {"CRLF line ends", "1,2,3\r\n4,5,6\r\n", {"b1=1, ", "b1=2, ", "b1=3, ", "b1=4, ", "b1=5, ", "b1=6, "},
         {withBytes123(1, 2, 3), withBytes123(4, 5, 6)}},
        {"a record longer than 254 characters is cut, its rest discarded", longRecord + "\n4,5,6\n",
         {"b1=9, ", "b1=9, ", "b1=9, ", "9, ", "9, ", "9 \n", "b1=4, ", "b1=5, ", "b1=6, "},
         {withBytes123(9, 9, 9), withBytes123(4, 5, 6)}},
        {"a NUL byte does not hide the cut of a long record", std::string("1,2\0", 4) + longRecord + "\n4,5,6\n",
         {"b1=1, ", "b1=2, ", "b1=4, ", "b1=5, ", "b1=6, "}, {withBytes123(1, 2, 0xB3), withBytes123(4, 5, 6)}},
        {"a NUL byte in a short record ends its text", std::string("1,2\0,3\n4\n", 9),
         {"b1=1, ", "b1=2, ", "b1=4, "}, {withBytes123(1, 2, 0xB3), withBytes123(4, 2, 0xB3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->clear();
        clock::useVirtual(1000);
        writeSamples(c.file);
        KVTLumoExtensionMain(0);
        EXPECT_EQ(host->outputs(), c.printed);
        EXPECT_EQ(transmitted(), c.transmits);
        // There is one pause for each transmitted record, including the last, so a file of three
        // records sleeps 300 ms and an empty file does not sleep.
        EXPECT_EQ(clock::sleepCalls(), c.transmits.size());
        EXPECT_EQ(clock::sleptMs(), 100u * c.transmits.size());
        // A single Init for the whole file is what lets bytes persist from one record to the next.
        EXPECT_EQ(host->callsTo("messageInit").size(), 1u) << "one Init per replay";
    }
}

// The callback counts the transmits made so far at the moment of each sleep. Pausing first would
// give 0, 1, 2 instead.
TEST_F(CsvReplay, EachRecordIsTransmittedBeforeItsPause) {
    writeSamples("1\n2\n3\n");
    std::vector<size_t> transmitsAtSleep;
    clock::onSleep([&](uint32_t) { transmitsAtSleep.push_back(host->callsTo("transmitFromSignals").size()); });
    KVTLumoExtensionMain(0);
    EXPECT_EQ(transmitsAtSleep, (std::vector<size_t>{1, 2, 3}));
}

// The second run must open the file from its beginning and call Init again, so neither a read
// position nor old bytes survive between runs.
TEST_F(CsvReplay, EveryMainStartsAgainFromTheFirstRecord) {
    writeSamples("1,2,3\n");
    KVTLumoExtensionMain(0);
    KVTLumoExtensionMain(0);
    EXPECT_EQ(transmitted(), (std::vector<Bytes>{withBytes123(1, 2, 3), withBytes123(1, 2, 3)}));
    EXPECT_EQ(host->callsTo("messageInit").size(), 2u);
}

TEST_F(CsvReplay, AMissingFileIsReportedAndNothingIsTransmitted) {
    samples_.remove();
    KVTLumoExtensionMain(0);
#if !defined(_WIN32)
    // Without a drive root the file counts as missing too.
    qorvend::platform::setEnvironment("QORVEND_DRIVE_C", nullptr);
    KVTLumoExtensionMain(0);
    qorvend::platform::setEnvironment("QORVEND_DRIVE_C", "");
    KVTLumoExtensionMain(0);
    const size_t runs = 3;
#else
    const size_t runs = 1;
#endif
    const std::string message =
        "Cannot open the input file C:\\Another Kavrano\\Kavrano 3\\Data Directory\\Default\\qorvend\\samples.csv\n";
    // The parentheses matter: they build a vector of that many copies of the message, one for each
    // Main above.
    EXPECT_EQ(host->outputs(), Texts(runs, message));
    EXPECT_TRUE(host->callsTo("transmitFromSignals").empty());
    EXPECT_EQ(clock::sleepCalls(), 0u);
}

TEST_F(CsvReplay, RealPauseOf100MsPerRecord) {
    writeSamples("1,2,3\n4,5,6\n");
    clock::useReal();
    const uint32_t start = clock::now();
    KVTLumoExtensionMain(0);
    // Only the lower bound is checked, since a real sleep may last longer. The unsigned
    // subtraction stays correct if the tick counter wraps.
    EXPECT_GE(clock::now() - start, 200u);
    EXPECT_EQ(transmitted().size(), 2u);
}

// Conversion stops at the first character that does not belong to a decimal number, so "1e3" gives
// 1 and "0x1F" gives 0. Without any digits the result is 0.
TEST(FieldByte, KeepsTheLow8BitsOfTheNumber) {
    struct Case {
        const char* field;
        unsigned char byte;
    };
    const Case cases[] = {
        {"0", 0},     {"255", 255}, {"256", 0},   {"300", 44}, {"-1", 255},  {"-256", 0},
        {"abc", 0},   {"", 0},      {"-", 0},     {"+", 0},    {"12abc", 12}, {"+255", 255},
        {"1e3", 1},   {"0x1F", 0},  {"--1", 0},   {"4294967297", 1},  // 2^32 + 1
        {"18446744073709551617", 1},  // 2^64 + 1: no overflow in the conversion
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qorvend::app::fieldByte(c.field), c.byte) << c.field;
    }
}

}  // namespace
}  // namespace qvtest
