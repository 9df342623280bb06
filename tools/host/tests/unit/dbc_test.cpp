/*
 * Checks the path from DBC text to messages, and from messages to bytes and back. Text goes
 * through parseDbc, which returns the messages or throws an InputError that begins with the file
 * name and line. The later tests look messages up in a Database, built from the example file or
 * from the built-in table, and encode and decode values with them. Values are passed and returned
 * in the order of the message's signals, so the indices used here depend on that order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "database.h"
#include "dbc.h"
#include "input_error.h"

namespace qvhost {
namespace {

// The name "test.dbc" opens no file; it is the label that error messages must begin with.
std::vector<Message> parse(const std::string& text) {
    std::istringstream in(text);
    return parseDbc(in, "test.dbc");
}

// Returns a reference into the given vector, which must therefore outlive it; passing a temporary
// would leave it dangling. A missing name throws, which fails the test instead of giving a wrong
// message.
const Message& byName(const std::vector<Message>& messages, const std::string& name) {
    for (const Message& m : messages) {
        if (m.name == name) return m;
    }
    throw std::runtime_error("no message " + name);
}

TEST(DbcReader, ReadsTheExampleDatabase) {
    // The macro must expand to a string literal, because it is joined to the file name at compile
    // time.
    std::ifstream in(QORVEND_HOST_EXAMPLES "/example.dbc");
    ASSERT_TRUE(in);
    const std::vector<Message> messages = parseDbc(in, "example.dbc");
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].name, "TX_data123_HS_CAN");
    EXPECT_EQ(messages[0].id, 291u);

    const Message& engine = byName(messages, "EngineData");
    EXPECT_EQ(engine.id, 256u);
    EXPECT_FALSE(engine.extended);
    EXPECT_EQ(engine.length, 8u);
    ASSERT_EQ(engine.signals.size(), 4u);
    const Signal& torque = engine.signals[3];
    EXPECT_EQ(torque.name, "Torque");
    EXPECT_EQ(torque.startBit, 45u);
    EXPECT_EQ(torque.length, 12u);
    EXPECT_EQ(torque.order, ByteOrder::Motorola);
    EXPECT_TRUE(torque.isSigned);
    EXPECT_DOUBLE_EQ(torque.factor, 0.5);
    // Twelve signed bits start at raw -2048, and the factor 0.5 makes that -1024.
    EXPECT_DOUBLE_EQ(torque.minimum, -1024);
    EXPECT_EQ(torque.unit, "Nm");
    EXPECT_EQ(engine.signals[1].offset, -40);

    const Message& battery = byName(messages, "BatteryStatus");
    EXPECT_TRUE(battery.extended);
    // The stored identifier is the plain 29-bit number; the extended format is kept apart in its
    // own flag.
    EXPECT_EQ(battery.id, 0x18FEF1FEu);

    const Message& mode = byName(messages, "ModeFrame");
    EXPECT_EQ(mode.signals[0].multiplex, Multiplex::Multiplexor);
    EXPECT_EQ(mode.signals[2].multiplex, Multiplex::Multiplexed);
    EXPECT_EQ(mode.signals[2].multiplexValue, 2u);
}

TEST(DbcReader, ReadsOverPseudoMessagesCommentsAndCarriageReturns) {
    // The pseudo message 3221225472 (0xC0000000) is dropped together with its signal, and Orphan
    // must not end up in A, which keeps one signal. The comment shows that a ';' or a line break
    // inside quotes does not end a statement.
    const auto messages = parse(
        "VERSION \"1\"\r\n"
        "BO_ 1 A: 2 N\r\n"
        " SG_ X : 0|16@1+ (1,0) [0|0] \"\" Vector__XXX\r\n"
        "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\r\n"
        " SG_ Orphan : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\r\n"
        "CM_ \"a comment with ; inside\r\n over two lines\";\r\n"
        "// a line comment\r\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "A");
    EXPECT_EQ(messages[0].signals.size(), 1u);
}

struct BadDbc {
    const char* name;
    const char* text;
    // The line the fault must be reported on, counted from 1. It is not always the last line read:
    // a missing multiplexor is reported at the message's own line, and an unterminated statement
    // at the line where it begins.
    long line;
    const char* words;
};

// Makes GoogleTest show the case name instead of the bytes of the struct.
void PrintTo(const BadDbc& c, std::ostream* os) {
    *os << c.name;
}

class MalformedDbc : public ::testing::TestWithParam<BadDbc> {};

TEST_P(MalformedDbc, NamesFileLineAndFault) {
    const BadDbc& c = GetParam();
    try {
        parse(c.text);
        // Reached only if the text was accepted; FAIL records the failure and leaves the test.
        FAIL() << "accepted";
    } catch (const InputError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("test.dbc:" + std::to_string(c.line) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
    }
}

// Many cases are one step past a limit: 2048 is the first value beyond 11 bits, and lengths 65 and
// 0 lie on either side of the range 1 to 64. For BeyondTheMessage, bits 8 to 23 are needed but two
// bytes end at bit 15. The Motorola case starts at the top bit of byte 0 and runs on into a second
// byte that is not there. The text "inf" is listed because common number conversions such as
// strtod accept it.
INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedDbc,
    ::testing::Values(
        BadDbc{"UnknownKeyword", "BO_ 1 A: 8 N\nFOO_ bar\n", 2, "unknown keyword 'FOO_'"},
        BadDbc{"SignalWithoutMessage", "VERSION \"\"\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n", 2, "outside a message"},
        BadDbc{"MissingColon", "BO_ 1 A 8 N\n", 1, "expected ':'"},
        BadDbc{"LengthAbove64", "BO_ 1 A: 65 N\n", 1, "above 64"},
        BadDbc{"StandardIdTooLarge", "BO_ 2048 A: 8 N\n", 1, "11-bit"},
        BadDbc{"BadByteOrder", "BO_ 1 A: 8 N\n SG_ X : 0|8@2+ (1,0) [0|0] \"\" N\n", 2, "byte order"},
        BadDbc{"BadSign", "BO_ 1 A: 8 N\n SG_ X : 0|8@1* (1,0) [0|0] \"\" N\n", 2, "'+'"},
        BadDbc{"ZeroLength", "BO_ 1 A: 8 N\n SG_ X : 0|0@1+ (1,0) [0|0] \"\" N\n", 2, "length 0"},
        BadDbc{"TooLong", "BO_ 1 A: 8 N\n SG_ X : 0|65@1+ (1,0) [0|0] \"\" N\n", 2, "length 65"},
        BadDbc{"BeyondTheMessage", "BO_ 1 A: 2 N\n SG_ X : 8|16@1+ (1,0) [0|0] \"\" N\n", 2, "does not fit"},
        BadDbc{"MotorolaBeyondTheMessage", "BO_ 1 A: 1 N\n SG_ X : 7|16@0+ (1,0) [0|0] \"\" N\n", 2, "does not fit"},
        BadDbc{"ZeroFactor", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (0,0) [0|0] \"\" N\n", 2, "factor 0"},
        BadDbc{"NotANumber", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (abc,0) [0|0] \"\" N\n", 2, "the factor"},
        BadDbc{"InfinityIsNoNumber", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (inf,0) [0|0] \"\" N\n", 2, "the factor"},
        BadDbc{"UnterminatedUnit", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"V N\n", 2, "unterminated"},
        BadDbc{"DuplicateMessage", "BO_ 1 A: 8 N\nBO_ 2 A: 8 N\n", 2, "already defined on line 1"},
        BadDbc{"DuplicateIdentifier", "BO_ 1 A: 8 N\nBO_ 1 B: 8 N\n", 2, "identifier of message A"},
        BadDbc{"DuplicateSignal",
               "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ X : 8|8@1+ (1,0) [0|0] \"\" N\n", 3, "twice"},
        BadDbc{"MultiplexedWithoutMultiplexor", "BO_ 1 A: 8 N\n SG_ X m1 : 0|8@1+ (1,0) [0|0] \"\" N\n", 1,
               "no multiplexor"},
        BadDbc{"UnterminatedStatement", "BO_ 1 A: 8 N\nCM_ \"never ends\n\n", 2, "no terminating ';'"},
        BadDbc{"FloatSignal", "BO_ 1 A: 8 N\nSIG_VALTYPE_ 1 X : 1;\n", 2, "floating-point"},
        BadDbc{"TrailingText", "BO_ 1 A: 8 N extra\n", 1, "unexpected text"}),
    [](const ::testing::TestParamInfo<BadDbc>& info) { return std::string(info.param.name); });

TEST(DbcDatabase, AMissingFileIsNamed) {
    try {
        makeDbcDatabase("/nonexistent/x.dbc", 0);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/x.dbc"), std::string::npos);
    }
}

// Encoding physical values into a message and decoding the bytes gives the
// values back, to the resolution of each signal.
TEST(DbcDatabase, EncodeDecodeRoundTripWithMotorolaSignals) {
    const Database db = makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0);
    const Message* engine = db.messageById(256);
    ASSERT_NE(engine, nullptr);
    // Each value is a whole number of raw steps, so nothing is lost to rounding: 3000.25 / 0.25 =
    // 12001, 85 + 40 = 125, 42.3 / 0.1 = 423 and -123.5 / 0.5 = -247.
    const double values[] = {3000.25, 85, 42.3, -123.5};
    // Starts empty; encodePhysical has to bring it to the message length of 8 bytes.
    std::vector<uint8_t> data;
    encodePhysical(*engine, values, 4, data);
    ASSERT_EQ(data.size(), 8u);
    // EngineSpeed raw 12001 = 0x2EE1, big-endian in bytes 0 and 1.
    EXPECT_EQ(data[0], 0x2E);
    EXPECT_EQ(data[1], 0xE1);
    EXPECT_EQ(data[2], 125);
    const std::vector<double> decoded = decodePhysical(*engine, data);
    ASSERT_EQ(decoded.size(), 4u);
    // Compared with a tolerance because a decimal such as 42.3 has no exact double.
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(decoded[i], values[i], 1e-9) << i;
    const std::vector<int64_t> raw = decodeRaw(*engine, data);
    EXPECT_EQ(raw, (std::vector<int64_t>{12001, 125, 423, -247}));

    // Encoding the raw values into a zeroed buffer must give the same bytes as encoding the
    // physical ones, so the two routes agree on scaling and bit positions.
    std::vector<uint8_t> again(8, 0);
    encodeRaw(*engine, raw.data(), raw.size(), again);
    EXPECT_EQ(again, data);
}

TEST(DbcDatabase, MultiplexedSignalsFollowTheMultiplexor) {
    const Database db = makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0);
    const Message* mode = db.messageById(512);
    ASSERT_NE(mode, nullptr);
    // The order is multiplexor, ValueA, ValueB. All three are passed although the multiplexor
    // selects only one of the last two.
    const double values[] = {2, -5, 100.5};
    std::vector<uint8_t> data;
    encodePhysical(*mode, values, 3, data);
    // Mode 2 selects ValueB only: ValueA is not written and reads 0.
    EXPECT_EQ(decodePhysical(*mode, data), (std::vector<double>{2, 0, 100.5}));
    const double first[] = {1, -5, 100.5};
    // Cleared first, so that bits left from mode 2 cannot influence the second result.
    data.assign(8, 0);
    encodePhysical(*mode, first, 3, data);
    // With the multiplexor at 1 the roles swap: ValueA is carried and ValueB reads 0.
    EXPECT_EQ(decodePhysical(*mode, data), (std::vector<double>{1, -5, 0}));
}

TEST(DefaultDatabase, HoldsTheObjectTableWithItsChosenLayout) {
    const Database db = makeDefaultDatabase();
    ASSERT_EQ(db.networks.size(), 111u);
    EXPECT_EQ(db.networks[0].name, "HS CAN");
    EXPECT_EQ(db.networks[16].identifier, "ISO9141_KW2K_2");
    ASSERT_EQ(db.databaseMessages.size(), 57u);
    ASSERT_EQ(db.transmitMessages.size(), 1u);
    // databaseMessages and transmitMessages hold positions in db.messages, and a message's network
    // is a position in db.networks. Reordering either of those vectors would make these references
    // point elsewhere.
    const Message& first = db.messages[db.databaseMessages[0]];
    EXPECT_EQ(first.name, "DB_Report_Message_varnox");
    EXPECT_EQ(first.id, 0x200u);
    EXPECT_EQ(db.networks[static_cast<size_t>(first.network)].name, "varnox");
    EXPECT_EQ(first.length, 16u);  // 144 bits of signals, a short record holds 16 bytes
    const Message& gps = db.messages[db.databaseMessages[52]];
    EXPECT_EQ(gps.name, "DB_GPS_Location_HS_CAN");
    EXPECT_EQ(db.networks[static_cast<size_t>(gps.network)].name, "HS CAN");
    EXPECT_EQ(gps.signals.size(), 8u);
    EXPECT_EQ(gps.length, 16u);  // 104 bits: the next frame length up
    const Message& db49 = db.messages[db.databaseMessages[49]];
    EXPECT_EQ(db.networks[static_cast<size_t>(db49.network)].name, "varnox");
    const Message& tx = db.messages[db.transmitMessages[0]];
    EXPECT_EQ(tx.name, "TX_data123_HS_CAN");
    EXPECT_EQ(tx.id, 0x123u);
    EXPECT_EQ(tx.length, 8u);
    EXPECT_EQ(db.networks[static_cast<size_t>(tx.network)].name, "HS CAN");

    // A signal beyond the frame keeps no bits: it reads 0 whatever is encoded.
    std::vector<double> values(first.signals.size(), 7);
    std::vector<uint8_t> data;
    encodePhysical(first, values.data(), values.size(), data);
    const std::vector<double> decoded = decodePhysical(first, data);
    // The signals need 144 bits but 16 bytes hold 128. Signal 11 still fits and returns its 7,
    // while 12 and 13 lie past the end.
    EXPECT_EQ(decoded[11], 7);
    EXPECT_EQ(decoded[12], 0);
    EXPECT_EQ(decoded[13], 0);
}

}  // namespace
}  // namespace qvhost
