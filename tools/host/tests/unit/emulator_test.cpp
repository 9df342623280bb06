// The host functions, called through the table as a plug-in calls them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "host_functions_fixture.h"
#include "host_table/emulator.h"
#include "qorvend/messages.h"

namespace qvhost {
namespace {

// Calls the emulator's functions through table_ and checks return values, filled buffers and the
// text caught in the fixture's two temporary files. A test first hands a database to start(),
// since table_ and handle_ are empty until then. Transmits further need startMeasurement() and are
// refused again after stopMeasurement(). The state under test lives in the emulator: the bytes it
// holds per message, the values behind getSetValue and the list of names not found. stdoutText()
// and readAll() read their file from the beginning each time, so a later read shows earlier output
// too.
TEST_F(HostFunctions, FindsObjectsByNameAndWarnsOnceForAnUnknownName) {
    start(makeDefaultDatabase());
    EXPECT_EQ(find(OBJECT_TYPE_NETWORK, "HS CAN"), 0);
    EXPECT_EQ(find(OBJECT_TYPE_NETWORK, "Ethernet (ZARU B)"), 110);
    EXPECT_EQ(find(OBJECT_TYPE_DATABASE_MESSAGE, "DB_ICU_HS_CAN"), 56);
    EXPECT_EQ(find(OBJECT_TYPE_TRANSMIT_MESSAGE, "TX_data123_HS_CAN"), 0);
    EXPECT_EQ(find(OBJECT_TYPE_DATABASE_MESSAGE, "TX_data123_HS_CAN"), -7);  // not a database message
    // find() presets the index to -7 and ignores the return value, so -7 means that the lookup
    // left the caller's number untouched.
    EXPECT_EQ(find(OBJECT_TYPE_NETWORK, "Nowhere"), -7);
    EXPECT_EQ(find(OBJECT_TYPE_NETWORK, "Nowhere"), -7);
    // Misses are collected up to this call and reported together; a miss after it is reported at
    // once. Three lookups failed so far, but "Nowhere" twice, hence "2 objects" below.
    emulator_->reportMissingObjects(false);
    // Asked for after Init: a warning of its own, once.
    EXPECT_EQ(find(OBJECT_TYPE_NETWORK, "Later"), -7);
    EXPECT_EQ(find(OBJECT_TYPE_NETWORK, "Later"), -7);
    const std::string warnings = readAll(err_);
    EXPECT_NE(warnings.find("lacks 2 objects the plug-in asked for: database message \"TX_data123_HS_CAN\", network "
                            "\"Nowhere\"; the plug-in keeps their default indexes\n"),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("no network \"Later\"; the plug-in keeps its default index\n"), std::string::npos)
        << warnings;
    // The first and last positions agree only if the word occurs once; that it occurs at all is
    // checked above.
    EXPECT_EQ(warnings.find("Nowhere"), warnings.rfind("Nowhere")) << "warned twice: " << warnings;
    EXPECT_EQ(warnings.find("Later"), warnings.rfind("Later")) << "warned twice: " << warnings;
}

// The names a plug-in binds at Init and the database lacks: one line with
// the count and the first three (the library's own catalogue on a line of
// its own), or (-v) one line each.
TEST_F(HostFunctions, MissingObjectsMakeOneWarningUnlessAllAreAskedFor) {
    const char* const names[] = {"A", "DB_ICU_HS_CAN", "B", "C", "D", "E"};
    for (const bool everyName : {false, true}) {
        SCOPED_TRACE(everyName);
        // The fixture was already set up before the body ran. Tearing it down and setting it up
        // again gives the second pass empty files and a new emulator, so the exact comparisons
        // don't see the first pass's warnings.
        TearDown();
        SetUp();
        start(makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0));
        for (const char* name : names) EXPECT_EQ(find(OBJECT_TYPE_DATABASE_MESSAGE, name), -7);
        // A name that is found must leave no trace: the whole warning text is compared below, so
        // an extra line or a higher count would fail.
        EXPECT_GE(find(OBJECT_TYPE_DATABASE_MESSAGE, "EngineData"), 0);
        EXPECT_EQ(readAll(err_), "");  // nothing until Init is over
        emulator_->reportMissingObjects(everyName);
        const std::string warnings = readAll(err_);
        const std::string head = "qorvend-host: warning: the database (" + emulator_->database().source + ") ";
        if (everyName) {
            std::string expected;
            // With everyName the catalogue's name gets an ordinary line too, in the order of the
            // lookups.
            for (const char* name : names) {
                expected += head + "has no database message \"" + name + "\"; the plug-in keeps its default index\n";
            }
            EXPECT_EQ(warnings, expected);
        } else {
            // Six names are missing, but DB_ICU_HS_CAN is counted on its own line. Of the other
            // five, A, B and C are named, and D and E make the "2 more".
            EXPECT_EQ(warnings,
                      head +
                          "lacks 5 objects the plug-in asked for: database message \"A\", database message \"B\", "
                          "database message \"C\" and 2 more (-v lists all); the plug-in keeps their default indexes\n" +
                          head +
                          "lacks 1 object of the library's own catalogue: database message \"DB_ICU_HS_CAN\"; they keep "
                          "their default indexes, which matters only to a plug-in that uses them\n");
        }
    }
}

TEST_F(HostFunctions, FillsAndTransmitsTheTransmitMessage) {
    start(makeDefaultDatabase());
    unsigned char info[72];
    unsigned char extra[8];
    unsigned char data[16];
    // A non-zero fill shows what the call writes: the zeros found later in the last bytes can't be
    // left over from before.
    std::memset(info, 0xCC, sizeof info);
    std::memset(data, 0xCC, sizeof data);
    int32_t network = -1, length = -1, flags = -1, count = -1, hv32 = -1;
    uint32_t id = 0;
    int64_t hv64 = -1;
    EXPECT_EQ(table_.messageInit(handle_, MESSAGE_KIND_TRANSMIT, 0, info, &network, &length, 16, extra, &id, &flags,
                                 data, nullptr, 0, &count, &hv64, &hv32),
              1);
    EXPECT_EQ(id, 0x123u);
    EXPECT_EQ(network, 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(count, 0);
    // The message has 8 bytes, yet byte 15 is cleared: zeros run to the capacity of 16 passed in,
    // so a caller must not pass more than its buffer holds.
    EXPECT_EQ(data[15], 0);
    EXPECT_EQ(info[71], 0);

    // 10 and 20 are 0A and 14 in hexadecimal, which gives 000A14 at the start of the logged frame.
    data[1] = 10;
    data[2] = 20;
    // Nothing goes on the bus before the measurement starts.
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_TRANSMIT, 0, data, 8, 0, nullptr, 0), 0);
    emulator_->startMeasurement();
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_TRANSMIT, 0, data, 8, 0, nullptr, 0), 1);
    unsigned char ignored[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // This kind sends the message's default bytes and ignores the caller's: the log shows zeros,
    // not ones.
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES, 0, ignored, 8, 0, nullptr, 0), 1);
    unsigned char generic[3] = {1, 2, 3};
    EXPECT_EQ(table_.transmitMessage(handle_, 9, 0x18FEF1FE, 3, MSG_FLAG_EXTENDED_ID, generic), 1);
    // One byte more than the 64 a CAN FD frame can carry. The buffer has only 3, so the length
    // must be refused before the data is read.
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 0x100, 65, 0, generic), 0);
    emulator_->stopMeasurement();
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_TRANSMIT, 0, data, 8, 0, nullptr, 0), 0);

    const std::string log = stdoutText();
    EXPECT_NE(log.find(" HS_CAN 123#000A140000000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" HS_CAN 123#0000000000000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" HS_CAN2 18FEF1FE#010203\n"), std::string::npos) << log;
    // Two frames of 123 and the generic one; the three refused calls don't count. Both transmit
    // kinds add to the same per-message entry.
    EXPECT_EQ(emulator_->sent(), 3);
    EXPECT_EQ(emulator_->sentPerMessage().at("TX_data123_HS_CAN (123 on HS_CAN)"), 2);
}

TEST_F(HostFunctions, EncodesAndDecodesSignalsOfADbcMessage) {
    start(makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0));
    const int32_t engine = find(OBJECT_TYPE_DATABASE_MESSAGE, "EngineData");
    // The calls below use the index 1 as a literal, so the test stops here if the message is
    // elsewhere.
    ASSERT_EQ(engine, 1);
    emulator_->startMeasurement();
    unsigned char data[8] = {};
    double values[4] = {3000.25, 85, 42.3, -123.5};
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_DATABASE, 1, data, 8, 0, values, 4), 1);
    // 3000.25 is 12001 steps of 0.25, 2EE1 with the high byte first; 85 is 7D (125) less an offset
    // of 40; 42.3 is 423 tenths, 01A7 with the low byte first. The pattern ends there, so the
    // fourth signal is checked through the decoded values instead.
    EXPECT_NE(stdoutText().find(" HS_CAN 100#2EE17DA701"), std::string::npos);

    // The host now holds the sent bytes: Init reports the values back.
    unsigned char info[72], extra[8], bytes[64];
    int32_t network, length, flags, count, hv32;
    uint32_t id;
    int64_t hv64;
    double decoded[4] = {};
    table_.messageInit(handle_, MESSAGE_KIND_DATABASE, 1, info, &network, &length, 64, extra, &id, &flags, bytes,
                       decoded, 4, &count, &hv64, &hv32);
    EXPECT_EQ(count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(decoded[i], values[i], 1e-9);
    int64_t raw[4] = {};
    table_.messageRawInit(handle_, MESSAGE_KIND_DATABASE, 1, raw, 4, &count);
    // -123.5 in steps of 0.5; the raw value comes back sign-extended to 64 bits.
    EXPECT_EQ(raw[3], -247);

    // Encoding into the caller's bytes leaves the host's copy alone.
    double other[4] = {100, -40, 0, 1};
    unsigned char encoded[8] = {};
    EXPECT_EQ(table_.updateBytesFromSignals(handle_, MESSAGE_KIND_DATABASE, 1, other, 4, encoded, 8), 1);
    // 100 is 400 steps of 0.25, hexadecimal 0190, and -40 is the raw value 0 because of the
    // offset.
    EXPECT_EQ(encoded[0], 0x01);
    EXPECT_EQ(encoded[1], 0x90);
    EXPECT_EQ(encoded[2], 0);
    table_.messageInit(handle_, MESSAGE_KIND_DATABASE, 1, info, &network, &length, 64, extra, &id, &flags, bytes,
                       decoded, 4, &count, &hv64, &hv32);
    EXPECT_NEAR(decoded[0], 3000.25, 1e-9);
    // updateSignalsFromBytes hands the host new bytes.
    EXPECT_EQ(table_.updateSignalsFromBytes(handle_, MESSAGE_KIND_DATABASE, 1, encoded, 8), 1);
    table_.messageInit(handle_, MESSAGE_KIND_DATABASE, 1, info, &network, &length, 64, extra, &id, &flags, bytes,
                       decoded, 4, &count, &hv64, &hv32);
    EXPECT_NEAR(decoded[0], 100, 1e-9);
    EXPECT_NEAR(decoded[1], -40, 1e-9);

    // Room for seven characters and the terminator. A cut name still counts as found, so the call
    // returns 1.
    qvchar name[8];
    EXPECT_EQ(table_.getMessageName(handle_, 0x18FEF1FE, 0, name, 8), 1);
    EXPECT_EQ(toUtf8(name), "Battery");  // cut to the buffer
    EXPECT_EQ(table_.getMessageName(handle_, 0x555, 0, name, 8), 0);
    // An index the database does not have gets 0 and a warning.
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_DATABASE, 99, data, 8, 0, nullptr, 0), 0);
    EXPECT_NE(readAll(err_).find("no message of kind 0 with index 99"), std::string::npos);
}

// Messages marked by the frame-format attribute go out as flexible-data-rate
// frames at any length; other lengths than the valid ones get zeros up to
// the next one.
TEST_F(HostFunctions, SendsFlexibleDataRateMessagesAsSuch) {
    const std::string path = ::testing::TempDir() + "/qorvend_fd_test.dbc";
    {
        // The inner block closes the stream, so the text is on disk before the database reader
        // opens the file.
        std::ofstream dbc(path);
        // Identifiers are decimal here: 256 is 100 in the log. Only that message has the
        // attribute; 258 needs the flexible data rate because its 10 bytes exceed the 8 of a
        // classic frame.
        dbc << "BO_ 256 Fd: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n"
               "BO_ 257 Classic: 8 N\n"
               "BO_ 258 Odd: 10 N\n"
               "BA_ \"VFrameFormat\" BO_ 256 14;\n";
    }
    start(makeDbcDatabase(path, 0));
    std::remove(path.c_str());
    emulator_->startMeasurement();
    unsigned char data[64] = {};
    double x = 0x5A;
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_DATABASE, 0, data, 8, 0, &x, 1), 1);
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_DATABASE, 1, data, 8, 0, nullptr, 0), 1);
    // The length 0 passed here doesn't matter: the message's own 10 bytes go out, filled up to 12.
    EXPECT_EQ(table_.transmitFromSignals(handle_, MESSAGE_KIND_TRANSMIT_DEFAULT_BYTES, 2, data, 0, 0, nullptr, 0), 1);
    // A raw transmit of a marked message's identifier, and one of 10 bytes.
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 0x100, 2, 0, data), 1);
    EXPECT_EQ(table_.transmitMessage(handle_, 0, 0x300, 10, 0, data), 1);
    const std::string log = stdoutText();
    // In candump's notation "##" marks a flexible-data-rate frame and the next digit holds its
    // flags, so the data starts at 5A, after the 0.
    EXPECT_NE(log.find(" HS_CAN 100##05A00000000000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" HS_CAN 101#0000000000000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" HS_CAN 102##0" + std::string(24, '0') + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" HS_CAN 100##00000\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" HS_CAN 300##0" + std::string(24, '0') + "\n"), std::string::npos) << log;
    EXPECT_NE(readAll(err_).find("10 bytes is no flexible-data-rate length; sent with zeros up to 12"),
              std::string::npos);
}

TEST_F(HostFunctions, KeepsValuesBehindGetSetValue) {
    start(makeDefaultDatabase());
    double number = 4.5;
    EXPECT_EQ(table_.getSetValue(handle_, 0, 3, &number), 1);
    // Cleared so that the 4.5 checked below must come from the store.
    number = 0;
    EXPECT_EQ(table_.getSetValue(handle_, 1, 3, &number), 1);
    EXPECT_EQ(number, 4.5);
    qvchar text[1024];
    EXPECT_EQ(table_.getSetValue(handle_, 24, 3, text), 1);
    EXPECT_EQ(toUtf8(text), "4.5");
    // The temporary string lives until the call has returned, so the emulator must copy the text,
    // which is read back afterwards.
    EXPECT_EQ(table_.getSetValue(handle_, 23, 4, const_cast<qvchar*>(toHost("#0x0141").c_str())), 1);
    EXPECT_EQ(table_.getSetValue(handle_, 24, 4, text), 1);
    EXPECT_EQ(toUtf8(text), "#0x0141");
    // Nothing was stored under 77: the call returns 0 and also overwrites the 4.5 still in number.
    EXPECT_EQ(table_.getSetValue(handle_, 1, 77, &number), 0);
    EXPECT_EQ(number, 0);

    struct {
        int32_t iElement;
        // Keeps dValue at offset 8 even where a double needs only 4-byte alignment.
        int32_t unused;
        double dValue;
    } element{3, 0, 9.25};
    EXPECT_EQ(table_.getSetValue(handle_, 67, 5, &element), 1);
    element.dValue = 0;
    EXPECT_EQ(table_.getSetValue(handle_, 68, 5, &element), 1);
    EXPECT_EQ(element.dValue, 9.25);
    qvhost::HostString word = toHost("hello");
    struct {
        int32_t iElement;
        qvchar* pszText;
    } textElement{2, word.data()};
    EXPECT_EQ(table_.getSetValue(handle_, 69, 5, &textElement), 1);
    // Points the element at another buffer, which still holds "#0x0141", so "hello" can only come
    // from the read.
    textElement.pszText = text;
    EXPECT_EQ(table_.getSetValue(handle_, 70, 5, &textElement), 1);
    EXPECT_EQ(toUtf8(text), "hello");

    int32_t answer[3] = {7, 7, 7};
    EXPECT_EQ(table_.getSetValue(handle_, 603, 0, answer), 0);
    // A query answered with 0 still clears the caller's array, up to its last element.
    EXPECT_EQ(answer[2], 0);
    EXPECT_EQ(table_.getSetValue(handle_, 16, 110, nullptr), 1);
    EXPECT_EQ(table_.getSetValue(handle_, 16, 111, nullptr), 0);
}

TEST_F(HostFunctions, IgnoresCallsWithAnotherHandle) {
    start(makeDefaultDatabase());
    int dummy = 0;
    int32_t index = -7;
    // Called directly because find() would pass the right handle.
    EXPECT_EQ(table_.findObjectIndex(&dummy, OBJECT_TYPE_NETWORK, toHost("HS CAN").c_str(), &index), 0);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(table_.outputText(&dummy, toHost("x").c_str(), 0, 0), 0);
    // The literals are split before the "e" because a hexadecimal escape takes in every hex digit
    // that follows. The characters take two, three and four bytes in UTF-8, to cover the
    // conversion both ways.
    EXPECT_EQ(table_.outputText(handle_, toHost("gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x9A\x97\n").c_str(), 0, 0), 1);
    // Comparing the whole output also proves that the "x" sent with the other handle was not
    // printed.
    EXPECT_EQ(stdoutText(), "gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x9A\x97\n");
}

}  // namespace
}  // namespace qvhost
