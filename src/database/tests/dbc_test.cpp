// database/tests: the database library's tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "database/database.h"
#include "database/input_error.h"
#include "platform/unicode.h"

namespace qvhost {
namespace {

// Parses a DBC text held in memory. The name given here is why the expected faults and warnings
// start with "test.dbc:", followed by a line number that counts from 1 at the first character of
// the text. Tests that look at warnings pass a vector to collect them.
std::vector<Message> parse(const std::string& text, std::vector<std::string>* warnings = nullptr) {
    std::istringstream in(text);
    return parseDbc(in, "test.dbc", warnings);
}

// "message(signal signal ...) ..."
std::string summary(const std::vector<Message>& messages) {
    std::string text;
    for (const Message& m : messages) {
        // A message without signals still gets its parentheses, as in "A(X) B()", so one string
        // comparison checks the names, their order and which signal belongs to which message. No
        // messages at all give the empty string.
        text += (text.empty() ? "" : " ") + m.name + "(";
        for (size_t k = 0; k < m.signals.size(); ++k) text += (k == 0 ? "" : " ") + m.signals[k].name;
        text += ")";
    }
    return text;
}

// Message A with the given signal lines and statements after it.
std::string withSignals(const std::string& signalLines, const std::string& after = "") {
    return "BO_ 100 A: 8 N\n" + signalLines + "\n" + after;
}

// The reference points into the caller's vector, which must outlive it. A name that is not there
// throws, which ends the calling test with that name as the reason.
const Message& byName(const std::vector<Message>& messages, const std::string& name) {
    for (const Message& m : messages) {
        if (m.name == name) return m;
    }
    throw std::runtime_error("no message " + name);
}

TEST(DbcReader, ReadsTheExampleDatabase) {
    // QORVEND_HOST_EXAMPLES has to be a string literal, since it is joined to the file name by
    // literal concatenation. The ASSERT stops the test here when the file cannot be opened,
    // instead of letting the later checks fail one by one.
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
    // Signals keep the order of the file, so they can be taken by index. Torque starts at its most
    // significant bit, 45, and takes bits 45 to 40 of byte 5, then 55 to 50 of byte 6.
    const Signal& torque = engine.signals[3];
    EXPECT_EQ(torque.name, "Torque");
    EXPECT_EQ(torque.startBit, 45u);
    EXPECT_EQ(torque.length, 12u);
    EXPECT_EQ(torque.order, ByteOrder::Motorola);
    EXPECT_TRUE(torque.isSigned);
    EXPECT_DOUBLE_EQ(torque.factor, 0.5);
    EXPECT_DOUBLE_EQ(torque.minimum, -1024);
    EXPECT_EQ(torque.unit, "Nm");
    EXPECT_EQ(engine.signals[1].offset, -40);

    const Message& battery = byName(messages, "BatteryStatus");
    EXPECT_TRUE(battery.extended);
    // The identifier is stored without bit 31; that a message has an extended identifier is told
    // by the flag alone.
    EXPECT_EQ(battery.id, 0x18FEF1FEu);

    const Message& mode = byName(messages, "ModeFrame");
    EXPECT_TRUE(mode.signals[0].multiplexor);
    // A selector is the index of the selecting signal within the same message, with -1 for a
    // signal that is always present. The values that select it are kept as closed ranges, so a
    // plain m2 becomes the range 2 to 2.
    EXPECT_EQ(mode.signals[0].selector, -1);
    EXPECT_EQ(mode.signals[2].selector, 0);
    ASSERT_EQ(mode.signals[2].selectedBy.size(), 1u);
    EXPECT_EQ(mode.signals[2].selectedBy[0].low, 2);
    EXPECT_EQ(mode.signals[2].selectedBy[0].high, 2);
}

// The file's text: UTF-8 when every byte of it is, else Windows-1252; the
// reader gives UTF-8 either way. Each case is one message name and the unit
// of its signal, written with the same bytes.
TEST(DbcReader, ReadsUtf8FilesAsTheyAreAndOthersAsWindows1252) {
    // The field written holds the bytes put into the file, and read holds the UTF-8 text the
    // reader has to make of them.
    struct Case {
        const char* what;
        std::string written;
        std::string read;
    };
    // The later cases are byte sequences that only look like UTF-8. One bad sequence makes the
    // whole text Windows-1252, byte by byte: 0xED 0xA0 0x80 becomes U+00ED, U+00A0 and U+20AC,
    // since 0x80 is the euro sign in that code page. The cut sequence is followed by ':' in the
    // name and by a quote in the unit, so it is invalid in mid-text and not merely at the end of
    // the file.
    const Case cases[] = {
        {"Windows-1252 letters and signs", "K\xFChlung\xB0", "K\u00FChlung\u00B0"},
        {"0x80 to 0x9F are the code page's, not C1 controls", "\x80\x8A\x99\x9F", "\u20AC\u0160\u2122\u0178"},
        {"the five undefined bytes are the C1 controls of their value", "\x81\x8D\x8F\x90\x9D",
         "\u0081\u008D\u008F\u0090\u009D"},
        {"0xA0 to 0xFF", "\xA0\xC0\xFF", "\u00A0\u00C0\u00FF"},
        {"UTF-8 stays as it is", "K\u00FChlung\u00B0\u20AC", "K\u00FChlung\u00B0\u20AC"},
        {"four-byte UTF-8 stays as it is", "T\xF0\x9F\x8C\xA1", "T\xF0\x9F\x8C\xA1"},
        {"an overlong form is no UTF-8", "\xC0\xAF", "\u00C0\u00AF"},
        {"an encoded surrogate is no UTF-8", "\xED\xA0\x80", "\u00ED\u00A0\u20AC"},
        {"beyond U+10FFFF is no UTF-8", "\xF4\x90\x80\x80", "\u00F4\u0090\u20AC\u20AC"},
        {"a cut sequence is no UTF-8", "A\xE2\x82", "A\u00E2\u201A"},
    };
    for (const Case& c : cases) {
        // Adds the description of the case to each failure below, as they all share the same
        // lines.
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        const auto messages =
            parse("BU_: N\nBO_ 100 N" + c.written + ": 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"" + c.written + "\" N\n",
                  &warnings);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].name, "N" + c.read);
        ASSERT_EQ(messages[0].signals.size(), 1u);
        EXPECT_EQ(messages[0].signals[0].unit, c.read);
        // A name of other characters than letters, digits and '_' is the only warning.
        ASSERT_EQ(warnings.size(), 1u);
        // Since this is the only warning, reading a file as Windows-1252 is not warned of by
        // itself, and neither are such characters in a unit.
        EXPECT_NE(warnings[0].find("taken as it is"), std::string::npos) << warnings[0];
    }
}

// If the mark stayed in the text, the first line would not start with BO_. The literals are split
// after the mark because 'B' is a hexadecimal digit and would be taken into the escape \xBF.
TEST(DbcReader, DropsAByteOrderMarkBeforeItTellsTheEncoding) {
    // A UTF-8 mark on a file that is Windows-1252 after it: the mark is no text.
    const auto messages = parse("\xEF\xBB\xBF" "BO_ 100 Gr\xFC\xDF: 8 N\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "Gr\u00FC\u00DF");
    // The same mark before real UTF-8: both spellings must give the same name.
    EXPECT_EQ(parse("\xEF\xBB\xBF" "BO_ 100 Gr\u00FC\u00DF: 8 N\n")[0].name, "Gr\u00FC\u00DF");
}

// UTF-8 text with a stray byte is read as Windows-1252 like any other file
// that is not UTF-8, with a warning naming both lines; a file without UTF-8
// characters gets none.
TEST(DbcReader, WarnsOfAFileThatMixesUtf8AndOtherBytes) {
    std::vector<std::string> warnings;
    const auto mixed = parse("BO_ 100 \u00C4: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xB0" "C\" N\n", &warnings);
    ASSERT_EQ(mixed.size(), 1u);
    // The whole file is read as Windows-1252, so the two bytes of the name become two characters:
    // 0xC3 is U+00C3 and 0x84 is U+201E.
    EXPECT_EQ(mixed[0].name, "\u00C3\u201E");
    EXPECT_EQ(mixed[0].signals[0].unit, "\u00B0" "C");
    ASSERT_EQ(warnings.size(), 2u);  // and one of the name's characters
    EXPECT_EQ(warnings[0], "test.dbc:2: not UTF-8 (a byte UTF-8 does not allow), although line 1 reads as UTF-8: "
                           "the whole file is read as Windows-1252");
    warnings.clear();
    // The same stray byte with nothing but ASCII around it: that is an ordinary Windows-1252 file,
    // so no warning is due.
    parse("BO_ 100 A: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xB0" "C\" N\n", &warnings);
    EXPECT_TRUE(warnings.empty());
}

// A fault quotes the text at it, cut short, and never inside a character.
TEST(DbcReader, QuotesTextInFaultsAsWholeCharacters) {
    // The same three letters, once as single Windows-1252 bytes and once as two-byte UTF-8. The
    // reader turns both into UTF-8 before it scans, so both faults quote the same text.
    for (const std::string& name : {std::string("\xE4\xF6\xFC"), std::string("\u00E4\u00F6\u00FC")}) {
        try {
            // The numbers are chosen so that the cut falls inside a character. "1x" and eleven
            // dots are 13 bytes, and the quote stops at 24, which leaves 11 bytes for letters of
            // two bytes each. The sixth letter would be split, so the scanner moves on to its end
            // at 25 bytes.
            parse("BO_ 100 A: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\nBO_ 1x" + std::string(11, '.') +
                  name + name + name + name + name + name + ": 8 N\n");
            // ADD_FAILURE does not leave the test, so the second spelling is still tried when the
            // first is accepted.
            ADD_FAILURE() << "no fault";
        } catch (const InputError& e) {
            const std::string text = e.what();
            // The check expects the position of the first invalid byte to be the end of the text,
            // which means that the whole message is valid UTF-8.
            EXPECT_EQ(qorvend::platform::firstInvalidUtf8(text), text.size()) << text;
            // The quote starts at the first digit although the digits were already passed:
            // unsignedNumber() sets the cursor back before it reports that letters follow them.
            EXPECT_NE(text.find("found \"1x..........."), std::string::npos) << text;
        }
    }
}

TEST(DbcReader, ReadsOverPseudoMessagesCommentsAndCarriageReturns) {
    // Every line ends in a carriage return and a line feed. The comment holds a ';' inside its
    // quotes and runs over two lines, so neither of these may end the statement.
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
    // Orphan stands below the pseudo-message. It must go with that message and not be added to A,
    // the last real message before it.
    EXPECT_EQ(messages[0].signals.size(), 1u);

    // '#' and /* */ comments are no DBC, but files have them, and messages
    // without a name: read over with one warning each.
    std::vector<std::string> warnings;
    const auto sloppy = parse(
        "/*\n * a licence\n */\n"
        "VERSION \"\"\n\n# a radar, 16 frames\n#   of 64 bytes\n"
        "BO_ 1 A: 8 N\n"
        "BO_ 515 : 8 XXX\n SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" XXX\n"
        "   /* one line */  \n"
        "BO_ 2 B: 8 N\n"
        "CM_ BO_ 515 \"a comment on the nameless one\";\n"
        "BO_ 920 FUEL?: 2 XXX\n SG_ L/h : 0|8@1+ (1,0) [0|0] \"\" XXX\n SG_ Level% m1 : 8|8@1+ (1,0) [0|0] \"\" XXX\n"
        " SG_ Mux M : 0|1@1+ (1,0) [0|0] \"\" XXX\n"
        "SG_MUL_VAL_ 920 Level% Mux 1-1;\n",
        &warnings);
    // Message 515 is gone with its signal, and the messages around it are unharmed.
    ASSERT_EQ(sloppy.size(), 3u);
    EXPECT_EQ(sloppy[0].name, "A");
    EXPECT_EQ(sloppy[1].name, "B");
    EXPECT_EQ(sloppy[2].name, "FUEL?");
    ASSERT_EQ(sloppy[2].signals.size(), 3u);
    EXPECT_EQ(sloppy[2].signals[0].name, "L/h");
    EXPECT_EQ(sloppy[2].signals[1].name, "Level%");
    // The selector is 2 because Mux is the third signal. It is defined after Level%, so the link
    // can only be made once all signals of the message are read.
    EXPECT_EQ(sloppy[2].signals[1].selector, 2);
    // Faults of one kind share a warning that names the first line and counts the others: FUEL? is
    // the first odd name, and L/h and Level% are the 2 more.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "test.dbc:1: a /* */ comment, which is no DBC statement: read over (and 1 more like it)",
                  "test.dbc:6: a line starting with '#', which is no DBC statement: read over as a comment (and 1 more like it)",
                  "test.dbc:9: message 515 has no name (no plug-in could bind to it): read over with its signals",
                  "test.dbc:14: message FUEL?: a name with characters other than letters, digits and '_'; taken as it "
                  "is (and 2 more like it)"}));
}

TEST(DbcReader, TakesNodeListsOverSeveralLinesAndNamesStartingWithDigits) {
    std::vector<std::string> warnings;
    // The node list goes on over indented lines, one of them a name starting with a digit. In the
    // message line the identifier 1275 and the name 2017_5 both start with digits, and only the
    // blank between them tells where the number ends.
    const auto messages = parse(
        "NS_ :\n\tCM_\n\tBA_\n\n"
        "BU_: Gateway\n\tBody\n\t2nd_ECU\n\tXXX\n"
        "\n"
        "BO_ 1275 2017_5: 8 XXX\n"
        " SG_ 64_BIT_LE : 0|64@1+ (1,0) [0|0] \"\" 2nd_ECU,Body\n",
        &warnings);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "2017_5");
    EXPECT_EQ(messages[0].id, 1275u);
    ASSERT_EQ(messages[0].signals.size(), 1u);
    EXPECT_EQ(messages[0].signals[0].name, "64_BIT_LE");
    // Digits count as name characters wherever they stand, so these names are not reported as odd
    // ones, and an indented NS_ list is normal too.
    EXPECT_TRUE(warnings.empty());
}

// The pseudo-message is known by its name, whatever identifier a tool gave
// it; its signals and what later statements say about them are read over.
TEST(DbcReader, SkipsThePseudoMessageAtAnyIdentifier) {
    // The identifiers are 0x40000000, 0xC0000000 and 0. The last is a valid standard identifier,
    // so a check of the number alone could not recognize the pseudo-message.
    for (const char* id : {"1073741824", "3221225472", "0"}) {
        std::vector<std::string> warnings;
        const auto messages = parse(std::string("BO_ ") + id +
                                        " VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
                                        " SG_ Orphan : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\n"
                                        "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n"
                                        "SIG_VALTYPE_ " + id + " Orphan : 1;\n",
                                    &warnings);
        ASSERT_EQ(messages.size(), 1u) << id;
        EXPECT_EQ(messages[0].name, "A");
        // The value type statement names a signal that was read over. Without a record of the
        // skipped message, applyValueTypes() would report a reference to something the file does
        // not define. The text after << is evaluated only when the check fails, so warnings[0] is
        // not touched while the vector is empty.
        EXPECT_TRUE(warnings.empty()) << id << ": " << warnings[0];
    }
}

TEST(DbcReader, TakesIdentifiersAbove7FFWithoutBit31AsExtendedWithOneWarning) {
    std::vector<std::string> warnings;
    // The four sit around the limits: 2047 is 0x7FF, the largest 11-bit identifier; 2048 is the
    // first above it; 419361278 is 0x18FEF1FE without bit 31; and 2147487744 is 0x80001000, with
    // bit 31 set.
    const auto messages = parse("BO_ 2047 Std: 8 N\nBO_ 2048 A: 8 N\nBO_ 419361278 B: 8 N\nBO_ 2147487744 C: 8 N\n",
                                &warnings);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_FALSE(messages[0].extended);
    EXPECT_TRUE(messages[1].extended);
    EXPECT_EQ(messages[1].id, 0x800u);
    EXPECT_TRUE(messages[2].extended);
    EXPECT_EQ(messages[2].id, 0x18FEF1FEu);
    EXPECT_TRUE(messages[3].extended);
    // Bit 31 is only the mark of an extended identifier and is taken off: 0x80001000 becomes
    // 0x1000. Message C is therefore not among those warned of.
    EXPECT_EQ(messages[3].id, 0x1000u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "test.dbc:2: message A: identifier 2048 is above 0x7FF without bit 31; taken as an extended identifier "
              "(and 1 more like it)");
}

// A statement without its ';' ends where the next statement starts, never
// taking the messages after it along.
TEST(DbcReader, EndsAStatementWithoutSemicolonAtTheNextKeyword) {
    std::vector<std::string> warnings;
    const auto messages = parse(
        "BO_ 256 A: 8 N\n"
        "CM_ BO_ 256 \"text\"\n"
        "BO_ 257 B: 8 N\n"
        " SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "CM_ SG_ 257 X \"a text that\n"
        "goes on; and never ends\n"
        "BO_ 258 C: 8 N\n"
        " SG_ Y : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "BA_ \"GenMsgCycleTime\" BO_ 258 100\n",
        &warnings);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].signals.size(), 1u);
    EXPECT_EQ(messages[2].name, "C");
    EXPECT_EQ(messages[2].signals.size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "test.dbc:2: CM_ statement has no terminating ';' (it ends before the next statement) "
                           "(and 2 more like it)");
}

TEST(DbcReader, ReadsFloatingPointSignals) {
    // D starts at bit 7, the most significant bit of byte 0, and covers all eight bytes, so it
    // overlaps S; that is accepted. The two statements differ in the blank before ':', which
    // name() allows for by stopping at a blank as well as at ':'.
    const auto messages = parse(withSignals(" SG_ S : 0|32@1- (1,0) [0|0] \"\" N\n SG_ D : 7|64@0- (1,0) [0|0] \"\" N",
                                            "SIG_VALTYPE_ 100 S : 1;\nSIG_VALTYPE_ 100 D: 2;\n"));
    ASSERT_EQ(messages[0].signals.size(), 2u);
    EXPECT_EQ(messages[0].signals[0].valueType, ValueType::Float32);
    EXPECT_EQ(messages[0].signals[1].valueType, ValueType::Float64);
}

TEST(DbcReader, MarksFlexibleDataRateMessagesAndPadsTheirLengths) {
    std::vector<std::string> warnings;
    // In this file's own definition the value 2 stands for StandardCAN_FD. ShortFd and Odd use
    // that number, Fd20 uses the text, and Classic has 0. Long and Odd2 have no value of their own
    // and the default is StandardCAN.
    const auto messages = parse(
        "BO_ 1 Classic: 8 N\n"
        "BO_ 2 ShortFd: 8 N\n"
        "BO_ 3 Fd20: 20 N\n"
        "BO_ 4 Odd: 10 N\n"
        "BO_ 5 Long: 64 N\n"
        "BO_ 6 Odd2: 33 N\n"
        // An order of the formats of this file's own: the values index it.
        "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"StandardCAN_FD\",\"ExtendedCAN_FD\";\n"
        "BA_DEF_DEF_ \"VFrameFormat\" \"StandardCAN\";\n"
        "BA_ \"VFrameFormat\" BO_ 1 0;\n"
        "BA_ \"VFrameFormat\" BO_ 2 2;\n"
        "BA_ \"VFrameFormat\" BO_ 3 \"StandardCAN_FD\";\n"
        "BA_ \"VFrameFormat\" BO_ 4 2;\n",
        &warnings);
    ASSERT_EQ(messages.size(), 6u);
    // Long and Odd2 are marked although their format is the classic default, since a classic frame
    // carries at most 8 bytes. A length that no frame can have goes up to the next one that
    // exists: 10 becomes 12 and 33 becomes 48, while 20 is valid and stays.
    const std::vector<std::pair<bool, size_t>> expected = {{false, 8}, {true, 8}, {true, 20},
                                                           {true, 12}, {true, 64}, {true, 48}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].fd, expected[i].first) << messages[i].name;
        EXPECT_EQ(messages[i].length, expected[i].second) << messages[i].name;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "test.dbc:4: message Odd: 10 bytes is no flexible-data-rate length; sent as 12 bytes "
                           "(and 1 more like it)");

    // Without a definition the values are those of the usual one (14: StandardCAN_FD);
    // a default marks every message without a value of its own.
    const auto usual = parse("BO_ 1 A: 8 N\nBO_ 2 B: 8 N\nBA_ \"VFrameFormat\" BO_ 1 14;\n");
    // Without a definition there is no list to index, so 14 is looked up in the usual formats. B
    // has neither a value nor a default and stays classic.
    EXPECT_TRUE(usual[0].fd);
    EXPECT_FALSE(usual[1].fd);
    const auto byDefault = parse(
        "BO_ 1 A: 8 N\nBO_ 2 B: 8 N\n"
        "BA_DEF_ BO_  \"VFrameFormat\" ENUM  \"StandardCAN\",\"ExtendedCAN\",\"StandardCAN_FD\";\n"
        "BA_DEF_DEF_  \"VFrameFormat\" \"StandardCAN_FD\";\nBA_ \"VFrameFormat\" BO_ 2 0;\n");
    // The roles are turned round: A gets the flexible format from the default, and B goes back to
    // StandardCAN through its own value 0. The doubled blanks in the definitions must not matter.
    EXPECT_TRUE(byDefault[0].fd);
    EXPECT_FALSE(byDefault[1].fd);

    // Defined as a number or a text instead of an ENUM: numbers count in the
    // usual formats, texts name them.
    for (const char* type : {"INT 0 15", "HEX 0 15", "STRING"}) {
        // In each of the three types A has the number 15, B the text StandardCAN_FD, and C only
        // the default 0. The default is written without quotes even where the type is STRING.
        const auto numbered = parse(std::string("BO_ 1 A: 8 N\nBO_ 2 B: 8 N\nBO_ 3 C: 8 N\n"
                                                "BA_DEF_ BO_  \"VFrameFormat\" ") +
                                    type +
                                    ";\nBA_DEF_DEF_  \"VFrameFormat\" 0;\nBA_ \"VFrameFormat\" BO_ 1 15;\n"
                                    "BA_ \"VFrameFormat\" BO_ 2 \"StandardCAN_FD\";\n");
        ASSERT_EQ(numbered.size(), 3u) << type;
        EXPECT_TRUE(numbered[0].fd) << type;
        EXPECT_TRUE(numbered[1].fd) << type;
        EXPECT_FALSE(numbered[2].fd) << type;
    }
}

// Several multiplexors, value ranges and a cascade: Mux selects Range (0,
// 3 to 5) and the multiplexor Sub (1); Sub selects Deep (2); the second
// multiplexor Other selects ByOther (7 to 9).
const char* const kExtendedMultiplexing =
    "BO_ 100 Ext: 8 N\n"
    " SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" N\n"
    " SG_ Range m0 : 8|8@1+ (1,0) [0|0] \"\" N\n"
    " SG_ Sub m1M : 8|4@1+ (1,0) [0|0] \"\" N\n"
    " SG_ Deep m2 : 16|8@1+ (1,0) [0|0] \"\" N\n"
    " SG_ Other M : 56|8@1+ (1,0) [0|0] \"\" N\n"
    " SG_ ByOther m7 : 40|8@1+ (1,0) [0|0] \"\" N\n"
    "SG_MUL_VAL_ 100 Range Mux 0-0, 3-5;\n"
    "SG_MUL_VAL_ 100 Sub Mux 1-1;\n"
    "SG_MUL_VAL_ 100 Deep Sub 2-2;\n"
    "SG_MUL_VAL_ 100 ByOther Other 7-9;\n";

// Names cut at 32 characters have their full form in an attribute; the
// statements of the file go on naming them as the file does.
TEST(DbcReader, TakesLongNamesFromTheirAttributes) {
    std::vector<std::string> warnings;
    // The value type and multiplexing statements at the end still use the short names. They must
    // be matched against the names as the file has them, so the long names may replace those only
    // for the result.
    const auto messages = parse(
        "BO_ 1 Message_With_A_Long_Name_0000: 8 N\n"
        " SG_ Signal_With_A_Long_Name_000000 M : 0|8@1+ (1,0) [0|0] \"\" N\n"
        " SG_ Other m1 : 8|32@1- (1,0) [0|0] \"\" N\n"
        "BO_ 2 Short: 8 N\n"
        "BA_DEF_ BO_ \"SystemMessageLongSymbol\" STRING ;\n"
        "BA_DEF_ SG_ \"SystemSignalLongSymbol\" STRING ;\n"
        "BA_ \"SystemMessageLongSymbol\" BO_ 1 \"Message_With_A_Long_Name_That_Goes_On\";\n"
        "BA_ \"SystemSignalLongSymbol\" SG_ 1 Signal_With_A_Long_Name_000000 \"Signal_With_A_Long_Name_That_Goes_On\";\n"
        "BA_ \"SystemSignalLongSymbol\" SG_ 9 Nowhere \"Nothing\";\n"
        "SIG_VALTYPE_ 1 Other : 1;\n"
        "SG_MUL_VAL_ 1 Other Signal_With_A_Long_Name_000000 1-1;\n",
        &warnings);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].name, "Message_With_A_Long_Name_That_Goes_On");
    ASSERT_EQ(messages[0].signals.size(), 2u);
    EXPECT_EQ(messages[0].signals[0].name, "Signal_With_A_Long_Name_That_Goes_On");
    // The selector was found through the short name of the multiplexor, although that signal
    // carries its long name by now.
    EXPECT_EQ(messages[0].signals[1].selector, 0);
    EXPECT_EQ(messages[1].name, "Short");
    // Only the attribute for message 9 refers to something undefined. The value type and
    // multiplexing statements found their signals, or they would have added warnings here.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "test.dbc:9: the long name of signal Nowhere of message 9, which the file does not define; "
                           "read over");

    // A long name another message has: renamed as a name defined twice is.
    warnings.clear();
    EXPECT_EQ(summary(parse("BO_ 1 A: 8 N\nBO_ 2 B: 8 N\nBA_ \"SystemMessageLongSymbol\" BO_ 2 \"A\";\n", &warnings)),
              "A() A_2()");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "test.dbc:2: message A (identifier 2) is already defined on line 1; both kept, this one named A_2"}));
}

// Messages that share an identifier: the statements naming it reach each
// message with that signal (and that multiplexor); a message's long name the
// one whose name it begins with.
TEST(DbcReader, StatementsOfASharedIdentifierReachEachMessage) {
    std::vector<std::string> warnings;
    // Both messages have Power and Low, but only the first has Mux. The long name begins with
    // FRAME_StatusMeasuredPower and so belongs to the second message, although the first one with
    // that identifier stands before it.
    const auto messages = parse(
        "BO_ 291 FRAME_MasterMeasuredPowerAPU2: 8 A\n"
        " SG_ Power : 0|32@1- (1,0) [0|0] \"W\" N\n"
        " SG_ Mux M : 32|8@1+ (1,0) [0|0] \"\" N\n"
        " SG_ Low m1 : 40|8@1+ (1,0) [0|0] \"\" N\n"
        "BO_ 291 FRAME_StatusMeasuredPower: 8 B\n"
        " SG_ Power : 0|32@1- (1,0) [0|0] \"W\" N\n"
        " SG_ Low : 40|8@1+ (1,0) [0|0] \"\" N\n"
        "BO_ 292 Other: 8 A\n"
        "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"StandardCAN_FD\";\n"
        "BA_ \"VFrameFormat\" BO_ 291 1;\n"
        "BA_ \"SystemMessageLongSymbol\" BO_ 291 \"FRAME_StatusMeasuredPower_FromTheSecondNode\";\n"
        "SIG_VALTYPE_ 291 Power : 1;\n"
        "SG_MUL_VAL_ 291 Low Mux 1-2;\n",
        &warnings);
    ASSERT_EQ(summary(messages), "FRAME_MasterMeasuredPowerAPU2(Power Mux Low) "
                                 "FRAME_StatusMeasuredPower_FromTheSecondNode(Power Low) Other()");
    // The frame format and the value type were each given once, by identifier, and both messages
    // must have taken them.
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(messages[i].id, 291u);
        EXPECT_TRUE(messages[i].fd);
        EXPECT_EQ(messages[i].signals[0].valueType, ValueType::Float32);
    }
    EXPECT_FALSE(messages[2].fd);
    EXPECT_EQ(messages[0].signals[2].selector, 1);
    ASSERT_EQ(messages[0].signals[2].selectedBy.size(), 1u);
    // The range 1-2 from SG_MUL_VAL_ replaces the single value 1 that the indicator m1 stands for.
    EXPECT_EQ(messages[0].signals[2].selectedBy[0].high, 2);
    EXPECT_EQ(messages[1].signals[1].selector, -1);  // no Mux in that message: plain
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "test.dbc:5: message FRAME_StatusMeasuredPower has the identifier of message "
                            "FRAME_MasterMeasuredPowerAPU2 (line 1); both kept: a frame of that identifier is the "
                            "current state of each"}));
}

// A signal longer than its message is kept: it reads from frames that carry
// its bytes, 0 from shorter ones, and is encoded only into frames that hold it.
TEST(DbcDatabase, ASignalBeyondTheMessageLengthIsReadAndWrittenOnlyWhereTheFrameHoldsIt) {
    // The message has two bytes. Out fills byte 2, beyond them. Half takes bits 12 to 19, the
    // upper half of byte 1 and the lower half of byte 2, so it is only partly inside.
    const auto messages = parse("BO_ 302 Fit: 2 A\n"
                                " SG_ In : 0|8@1+ (1,0) [0|0] \"\" N\n"
                                " SG_ Out : 16|8@1+ (1,0) [0|0] \"\" N\n"
                                " SG_ Half : 12|8@1+ (1,0) [0|0] \"\" N\n");
    const Message& m = messages.at(0);
    ASSERT_EQ(m.signals.size(), 3u);
    // Half reads 0 and not the 0xF that byte 1 does hold: a signal counts only when all its bytes
    // are there.
    EXPECT_EQ(decodeRaw(m, {0x11, 0xF2}), (std::vector<int64_t>{0x11, 0, 0}));
    // With four bytes Half takes 0xF from the top of byte 1 as its low bits and 0x3 from the
    // bottom of byte 2 as its high bits, which gives 0x3F.
    EXPECT_EQ(decodeRaw(m, {0x11, 0xF2, 0x33, 0x04}), (std::vector<int64_t>{0x11, 0x33, 0x3F}));
    const int64_t values[] = {1, 2, 0xFF};
    std::vector<uint8_t> data;
    // An empty buffer is given the message's length, 2 bytes, so only In can be written.
    encodeRaw(m, values, 3, data);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 0}));
    data.assign(4, 0);
    // A longer buffer keeps its size, and all three signals fit. Half is written after Out and
    // overlaps it: Out leaves 2 in byte 2, then Half sets the low four bits, so the byte ends as
    // 0x0F.
    encodeRaw(m, values, 3, data);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 0xF0, 0x0F, 0}));
}

TEST(DbcReader, ReadsExtendedMultiplexing) {
    const auto messages = parse(kExtendedMultiplexing);
    const Message& m = messages.at(0);
    ASSERT_EQ(m.signals.size(), 6u);
    // One index per signal, in the order Mux, Range, Sub, Deep, Other, ByOther. Deep points to 2,
    // which is Sub and not the top multiplexor; ByOther points to 4, which is Other.
    const std::vector<int> selectors = {-1, 0, 0, 2, -1, 4};
    for (size_t k = 0; k < selectors.size(); ++k) EXPECT_EQ(m.signals[k].selector, selectors[k]) << m.signals[k].name;
    EXPECT_TRUE(m.signals[2].multiplexor);
    // Range is marked m0, but its SG_MUL_VAL_ lists 0-0 and 3-5, so it has two ranges, kept in the
    // order written.
    ASSERT_EQ(m.signals[1].selectedBy.size(), 2u);
    EXPECT_EQ(m.signals[1].selectedBy[1].low, 3);
    EXPECT_EQ(m.signals[1].selectedBy[1].high, 5);
    EXPECT_EQ(m.signals[5].selectedBy[0].high, 9);

    // A cascaded multiplexor marked M alone, its selector given by SG_MUL_VAL_ alone.
    std::string plainM = kExtendedMultiplexing;
    // The 7 is the length of "Sub m1M". Only the indicator changes, so Sub has no value of its own
    // left and the line numbers stay the same.
    plainM.replace(plainM.find("Sub m1M"), 7, "Sub M");
    std::vector<std::string> warnings;
    const auto cascaded = parse(plainM, &warnings);
    ASSERT_EQ(cascaded.at(0).signals.size(), 6u);
    // The same selectors as before are expected: SG_MUL_VAL_ alone must be enough to rebuild the
    // cascade.
    for (size_t k = 0; k < selectors.size(); ++k) {
        EXPECT_EQ(cascaded[0].signals[k].selector, selectors[k]) << cascaded[0].signals[k].name;
    }
    EXPECT_TRUE(cascaded[0].signals[2].multiplexor);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "test.dbc:9: signal Sub of message Ext is marked M, not m<value>M, and SG_MUL_VAL_ has Mux "
                           "select it; read as a multiplexor that Mux selects");
}

// One faulty text and what its fault must say. The parser gives up on these files as a whole,
// unlike those of LeftOutCase further down.
struct BadDbc {
    // Becomes part of the test's name, so it must be unique in the list and hold only characters
    // that GoogleTest allows there.
    const char* name;
    const char* text;
    // The line the fault must name. For a statement over several lines that is the line it starts
    // on.
    long line;
    // A part of the message that has to occur; the rest of the wording is left open.
    const char* words;
};

// GoogleTest finds this function by the type of its argument and uses it to print the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const BadDbc& c, std::ostream* os) {
    *os << c.name;
}

// Needs no members of its own: it only ties the parameter type to the tests that are run for each
// case.
class MalformedDbc : public ::testing::TestWithParam<BadDbc> {};

TEST_P(MalformedDbc, NamesFileLineAndFault) {
    const BadDbc& c = GetParam();
    try {
        parse(c.text);
        // Reached only when the parser accepts the text. FAIL does not throw, so the handler below
        // cannot swallow it.
        FAIL() << "accepted";
    } catch (const InputError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("test.dbc:" + std::to_string(c.line) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedDbc,
    ::testing::Values(
        BadDbc{"UnknownKeyword", "BO_ 1 A: 8 N\nFOO_ bar\n", 2, "unknown keyword 'FOO_'"},
        BadDbc{"SignalWithoutMessage", "VERSION \"\"\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n", 2, "outside a message"},
        BadDbc{"MissingColon", "BO_ 1 A 8 N\n", 1, "expected ':'"},
        BadDbc{"DigitsRunIntoLetters", "BO_ 12x3 A: 8 N\n", 1,
               "expected a message identifier (decimal digits), found \"12x3\""},
        BadDbc{"BadByteOrder", "BO_ 1 A: 8 N\n SG_ X : 0|8@2+ (1,0) [0|0] \"\" N\n", 2, "byte order"},
        BadDbc{"BadSign", "BO_ 1 A: 8 N\n SG_ X : 0|8@1* (1,0) [0|0] \"\" N\n", 2, "'+'"},
        BadDbc{"NotANumber", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (abc,0) [0|0] \"\" N\n", 2,
               "expected the factor (a decimal number), found \"abc,0)\""},
        BadDbc{"InfinityIsNoNumber", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (inf,0) [0|0] \"\" N\n", 2, "the factor"},
        BadDbc{"NumberWithTwoPoints", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|1.2.3] \"\" N\n", 2,
               "expected the maximum (a decimal number)"},
        BadDbc{"NumberOutOfRange", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|1e999] \"\" N\n", 2,
               "the maximum 1e999 is out of range (expected a number within"},
        BadDbc{"UnterminatedUnit", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"V N\n", 2,
               "expected the '\"' that ends the unit text"},
        BadDbc{"MultiplexedWithoutMultiplexor", "BO_ 1 A: 8 N\n SG_ X m1 : 0|8@1+ (1,0) [0|0] \"\" N\n", 1,
               "no multiplexor"},
        BadDbc{"UnterminatedText", "BO_ 1 A: 8 N\nCM_ \"never ends\n\n", 2, "expected the '\"' that ends its text"},
        BadDbc{"UnknownValueType", "BO_ 1 A: 8 N\nSIG_VALTYPE_ 1 X : 3;\n", 2, "value type 3 (expected 0, 1 or 2)"},
        BadDbc{"MuxValNamesNoMultiplexor",
               "BO_ 1 A: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ X m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
               " SG_ Y : 16|8@1+ (1,0) [0|0] \"\" N\nSG_MUL_VAL_ 1 X Y 1-1;\n",
               5, "signal Y of message A is no multiplexor"},
        BadDbc{"MuxValForAPlainSignal",
               "BO_ 1 A: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ X : 8|8@1+ (1,0) [0|0] \"\" N\n"
               "SG_MUL_VAL_ 1 X S 1-1;\n",
               4, "signal X of message A is not multiplexed"},
        BadDbc{"MuxRangeBackwards",
               "BO_ 1 A: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ X m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
               "SG_MUL_VAL_ 1 X S 5-3;\n",
               4, "range 5-3 (expected a low end not above the high end)"},
        BadDbc{"TwoMultiplexorsWithoutMuxVal",
               "BO_ 1 A: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ T M : 8|8@1+ (1,0) [0|0] \"\" N\n"
               " SG_ X m1 : 16|8@1+ (1,0) [0|0] \"\" N\n",
               4, "message A has 2 multiplexors; expected an SG_MUL_VAL_ naming the one that selects it"},
        BadDbc{"MultiplexorsInACircle",
               "BO_ 1 A: 8 N\n SG_ S m1M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ T m1M : 8|8@1+ (1,0) [0|0] \"\" N\n"
               "SG_MUL_VAL_ 1 S T 1-1;\nSG_MUL_VAL_ 1 T S 1-1;\n",
               2, "select one another in a circle"},
        BadDbc{"FrameFormatBeyondItsEnum",
               "BO_ 1 A: 8 N\nBA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"StandardCAN_FD\";\n"
               "BA_ \"VFrameFormat\" BO_ 1 2;\n",
               3, "frame format 2 (expected 0 to 1, the formats of the VFrameFormat definition on line 2)"},
        BadDbc{"FrameFormatOfAFloatType",
               "BO_ 1 A: 8 N\nBA_DEF_ BO_ \"VFrameFormat\" FLOAT 0 1;\n", 2,
               "the VFrameFormat attribute: expected ENUM, INT, HEX or STRING, found FLOAT"},
        BadDbc{"CommentWithoutEnd", "BO_ 1 A: 8 N\n/* a comment\nBO_ 2 B: 8 N\n", 2,
               "a /* comment that never ends (expected */)"},
        BadDbc{"TextAfterACommentsEnd", "/* a comment\n */ BO_ 2 B: 8 N\n", 2,
               "text after the */ that ends a comment (expected it on a line of its own)"},
        BadDbc{"TrailingText", "BO_ 1 A: 8 N extra\n", 1, "unexpected text"}),
    [](const ::testing::TestParamInfo<BadDbc>& info) { return std::string(info.param.name); });

// A fault confined to one signal or message costs that signal or message:
// the rest loads, with one warning per fault naming its line.
struct LeftOutCase {
    const char* name;
    // Several cases put later statements on a dropped signal or message into this text; those must
    // not cause warnings of their own.
    const char* text;
    const char* loaded;  // "message(signal signal ...) ..." as summary() writes them
    // The complete list in the order the reader gives them, not just parts of the wording.
    std::vector<std::string> warnings;
};

// Keeps failure output to the case name, as for BadDbc.
void PrintTo(const LeftOutCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftOutDbc : public ::testing::TestWithParam<LeftOutCase> {};

// Nothing may be thrown here: an InputError would end the test as a failure. Both comparisons are
// exact, so a warning too many, a changed order or a signal lost in passing is noticed as well.
TEST_P(LeftOutDbc, LoadsTheRestWithOneWarningPerFault) {
    const LeftOutCase& c = GetParam();
    std::vector<std::string> warnings;
    const auto messages = parse(c.text, &warnings);
    EXPECT_EQ(summary(messages), c.loaded);
    EXPECT_EQ(warnings, c.warnings);
}

// Builds the line of a plain signal with factor 1 and offset 0. Both arguments must be string
// literals, because they are joined to the text around them at compile time.
#define QVH_SG(name, layout) " SG_ " name " : " layout " (1,0) [0|0] \"\" N\n"

INSTANTIATE_TEST_SUITE_P(
    Faults, LeftOutDbc,
    ::testing::Values(
        LeftOutCase{"MessageAbove64Bytes",
                    "BO_ 2364540158 BAM: 512 N\n" QVH_SG("Data", "0|64@1+") QVH_SG("Tail", "4088|8@1+")
                    "BO_ 2 B: 8 N\n" QVH_SG("X", "0|8@1+")
                    "CM_ SG_ 2364540158 Data \"read over\";\nSIG_VALTYPE_ 2364540158 Data : 2;\n",
                    "B(X)",
                    {"test.dbc:1: message BAM: length 512 bytes is above 64 bytes; left out with its signals"}},
        LeftOutCase{"SignalLengths",
                    "BO_ 1 A: 8 N\n" QVH_SG("Zero", "0|0@1+") QVH_SG("VIN", "0|136@1+") QVH_SG("X", "0|8@1+")
                    "SIG_VALTYPE_ 1 VIN : 2;\n",
                    "A(X)",
                    {"test.dbc:2: signal Zero of message A: length 0 (expected 1 to 64 bits); left out",
                     "test.dbc:3: signal VIN of message A: length 136 (expected 1 to 64 bits); left out"}},
        LeftOutCase{"SignalsOutsideTheMessage",
                    "BO_ 1 A: 5 N\n" QVH_SG("Late", "40|10@1+") QVH_SG("Far", "4095|1@1+")
                    QVH_SG("Big", "7|48@0+") QVH_SG("Last", "32|8@1+") QVH_SG("Huge", "99999999999|8@1+")
                    QVH_SG("Below", "-1|16@0+"),
                    "A(Late Big Last)",
                    {"test.dbc:2: signal Late (40|10@1+) does not fit into the 5 bytes of message A; kept: it needs 7 "
                     "bytes, reads 0 from shorter frames and is not encoded into them",
                     "test.dbc:3: signal Far (4095|1@1+) lies outside any frame (64 bytes) of message A; left out",
                     "test.dbc:4: signal Big (7|48@0+) does not fit into the 5 bytes of message A; kept: it needs 6 "
                     "bytes, reads 0 from shorter frames and is not encoded into them",
                     "test.dbc:6: signal Huge (99999999999|8@1+) lies outside any frame (64 bytes) of message A; left "
                     "out",
                     "test.dbc:7: signal Below (-1|16@0+) lies outside any frame (64 bytes) of message A; left out"}},
        // The first of two signals of a name stays, also for the statements
        // that name it; the second goes.
        LeftOutCase{"SameSignalTwice",
                    "BO_ 1 LKAS_HUD: 8 N\n" QVH_SG("BOH", "0|32@1+") QVH_SG("X", "32|8@1+") QVH_SG("BOH", "40|16@1+")
                    "SIG_VALTYPE_ 1 BOH : 1;\n",
                    "LKAS_HUD(BOH X)",
                    {"test.dbc:4: signal BOH appears twice in message LKAS_HUD (first on line 2); left out"}},
        // A signal left out makes room for a later one of its name.
        LeftOutCase{"SameNameAfterALeftOutSignal",
                    "BO_ 1 A: 2 N\n" QVH_SG("X", "-1|8@1+") QVH_SG("X", "0|8@1+"), "A(X)",
                    {"test.dbc:2: signal X (-1|8@1+) lies outside any frame (64 bytes) of message A; left out"}},
        LeftOutCase{"IdentifiersOutOfRange",
                    "BO_ 3758096384 A: 8 N\n" QVH_SG("X", "0|8@1+") "BO_ 536870912 B: 8 N\nBO_ 4294967296 C: 8 N\n"
                    "BO_ 3221225472 Foo: 0 N\n" QVH_SG("Y", "0|8@1-") "BO_ 1 D: 8 N\n"
                    "CM_ BO_ 3221225472 \"read over\";\nSIG_VALTYPE_ 3758096384 X : 1;\n",
                    "D()",
                    {"test.dbc:1: message A: identifier 3758096384 is beyond 29 bits (expected at most 536870911, or "
                     "2684354559 with bit 31 for an extended identifier); left out with its signals",
                     "test.dbc:3: message B: identifier 536870912 is beyond 29 bits (expected at most 536870911, or "
                     "2684354559 with bit 31 for an extended identifier); left out with its signals",
                     "test.dbc:4: message C: identifier 4294967296 is out of range (expected at most 4294967295); left "
                     "out with its signals",
                     "test.dbc:5: message Foo: identifier 3221225472 is beyond 29 bits (expected at most 536870911, or "
                     "2684354559 with bit 31 for an extended identifier); left out with its signals"}},
        // A name defined twice (or one a later message already has) gives the
        // second the first free <name>_<k>; statements by identifier still reach it.
        // Bit 30 without bit 31: no reader takes it as an identifier (one
        // refuses the file, one the line); its signals go with it, not to the
        // message before.
        LeftOutCase{"IdentifierWithBit30",
                    "BO_ 1 A: 8 N\n" QVH_SG("X", "0|8@1+") "BO_ 1075054137 FRAME_Bit30: 8 N\n" QVH_SG("Y", "8|8@1+")
                    "BO_ 2 B: 8 N\n",
                    "A(X) B()",
                    {"test.dbc:3: message FRAME_Bit30: identifier 1075054137 is beyond 29 bits (expected at most "
                     "536870911, or 2684354559 with bit 31 for an extended identifier); left out with its signals"}},
        LeftOutCase{"SameMessageNameTwice",
                    "BO_ 1 A: 8 N\n" QVH_SG("X", "0|8@1+") "BO_ 2 A: 8 N\n" QVH_SG("Y", "0|32@1-")
                    "BO_ 3 A_2: 8 N\nBO_ 4 A: 8 N\nSIG_VALTYPE_ 2 Y : 1;\nCM_ BO_ 2 \"the second\";\n",
                    "A(X) A_3(Y) A_2() A_4()",
                    {"test.dbc:3: message A (identifier 2) is already defined on line 1; both kept, this one named A_3",
                     "test.dbc:6: message A (identifier 4) is already defined on line 1; both kept, this one named "
                     "A_4"}},
        LeftOutCase{"SameIdentifierTwice",
                    "BO_ 1 A: 8 N\n" QVH_SG("X", "0|8@1+") "BO_ 1 B: 8 N\n" QVH_SG("Y", "0|8@1+")
                    "BO_ 2566844926 C: 8 N\nBO_ 419361278 D: 8 N\n",
                    "A(X) B(Y) C() D()",
                    {"test.dbc:6: message D: identifier 419361278 is above 0x7FF without bit 31; taken as an extended "
                     "identifier",
                     "test.dbc:3: message B has the identifier of message A (line 1); both kept: a frame of that "
                     "identifier is the current state of each",
                     "test.dbc:6: message D has the identifier of message C (line 5); both kept: a frame of that "
                     "identifier is the current state of each"}},
        // An indicator other readers refuse or read apart costs its signal only.
        LeftOutCase{"UnreadableMultiplexingIndicator",
                    "BO_ 1568 MO2: 8 N\n SG_ Mux M : 0|4@1+ (1,0) [0|15] \"\" N\n"
                    " SG_ MO2_Mp_Code m : 6|2@1+ (1,0) [0|3] \"\" XXX\n SG_ Odd mM : 4|2@1+ (1,0) [0|3] \"\" N\n"
                    " SG_ Sel m1 : 8|8@1+ (1,0) [0|0] \"\" N\nBO_ 1569 MO3: 8 N\n"
                    " SG_ Lone m : 6|2@1+ (1,0) [0|3] \"\" N\n SG_ Y : 8|8@1+ (1,0) [0|0] \"\" N\n",
                    "MO2(Mux Sel) MO3(Y)",
                    {"test.dbc:3: signal MO2_Mp_Code of message MO2: multiplexing indicator \"m\" (expected M, "
                     "m<value> or m<value>M); left out",
                     "test.dbc:4: signal Odd of message MO2: multiplexing indicator \"mM\" (expected M, m<value> or "
                     "m<value>M); left out",
                     "test.dbc:7: signal Lone of message MO3: multiplexing indicator \"m\" (expected M, m<value> or "
                     "m<value>M); left out"}},
        LeftOutCase{"FloatOfAnotherLength",
                    "BO_ 1 A: 8 N\n" QVH_SG("S", "0|16@1+") QVH_SG("D", "0|64@1-") QVH_SG("F", "0|32@1-")
                    "SIG_VALTYPE_ 1 S : 1;\nSIG_VALTYPE_ 1 F : 2;\nSIG_VALTYPE_ 1 D : 2;\n",
                    "A(D)",
                    {"test.dbc:5: signal S of message A (line 2) is 16 bits long; an IEEE single (value type 1) "
                     "expects 32; left out",
                     "test.dbc:6: signal F of message A (line 4) is 32 bits long; an IEEE double (value type 2) "
                     "expects 64; left out"}},
        // The signals a left-out multiplexor selects go with it, down a cascade.
        LeftOutCase{"SignalsOfALeftOutMultiplexor",
                    "BO_ 1 A: 2 N\n"
                    " SG_ Bad M : 16|0@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ X m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    "BO_ 2 B: 2 N\n"
                    " SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ Top M : 0|2@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ Sub m1M : 2|2@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ Leaf m2 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ Float m2 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ Kept m3 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ Lost m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    "SIG_VALTYPE_ 2 Sub : 1;\n"
                    "SG_MUL_VAL_ 2 Sub Top 1-1;\nSG_MUL_VAL_ 2 Leaf Sub 2-2;\nSG_MUL_VAL_ 2 Float Sub 2-2;\n"
                    "SG_MUL_VAL_ 2 Kept Top 3-3;\n",
                    "A() B(Lost Top Kept)",
                    {"test.dbc:2: signal Bad of message A: length 0 (expected 1 to 64 bits); left out",
                     "test.dbc:3: signal X of message A: its multiplexor is left out; left out too",
                     "test.dbc:11: signal Lost appears twice in message B (first on line 5); left out",
                     "test.dbc:12: signal Sub of message B (line 7) is 2 bits long; an IEEE single (value type 1) "
                     "expects 32; left out",
                     "test.dbc:14: signal Leaf of message B: its multiplexor Sub is left out; left out too",
                     "test.dbc:15: signal Float of message B: its multiplexor Sub is left out; left out too"}},
        LeftOutCase{"NoRangeIsTakenAsZero",
                    "BO_ 1 A: 8 N\n SG_ X : 0|16@1- (0.0039,0) \"\" N\n SG_ Y : 16|16@1- (0.0039,0) \"m/s\" N\n",
                    "A(X Y)", {"test.dbc:2: signal X has no [minimum|maximum]; taken as [0|0] (and 1 more like it)"}},
        LeftOutCase{"ZeroFactorIsTaken",
                    "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (0,5) [0|0] \"\" N\n", "A(X)",
                    {"test.dbc:2: signal X of message A: factor 0; taken as it is (its physical value is its offset, "
                     "and it is sent as raw 0)"}}),
    [](const ::testing::TestParamInfo<LeftOutCase>& info) { return std::string(info.param.name); });

#undef QVH_SG

// Multiplexors keep selecting the right signals once others are left out
// before them.
TEST(DbcReader, MultiplexingHoldsAfterSignalsAreLeftOut) {
    // In the file Mux is signal 1 and Sub is signal 3. Gone has 99 bits and Gone2 has none, so
    // both are dropped, and everything behind them moves up.
    const auto messages = parse(
        "BO_ 1 A: 2 N\n"
        " SG_ Gone : 0|99@1+ (1,0) [0|0] \"\" N\n"
        " SG_ Mux M : 0|4@1+ (1,0) [0|0] \"\" N\n"
        " SG_ Gone2 m1 : 16|0@1+ (1,0) [0|0] \"\" N\n"
        " SG_ Sub m1M : 4|4@1+ (1,0) [0|0] \"\" N\n"
        " SG_ Leaf m7 : 8|8@1+ (1,0) [0|0] \"\" N\n"
        "SG_MUL_VAL_ 1 Leaf Sub 7-7;\nSG_MUL_VAL_ 1 Gone2 Mux 1-1;\n");
    ASSERT_EQ(summary(messages), "A(Mux Sub Leaf)");
    const auto& s = messages[0].signals;
    EXPECT_EQ(s[0].selector, -1);
    // The indexes must follow the move: Sub now points to 0 and Leaf to 1, where the positions in
    // the file would have given 1 and 3. A stale index would let the wrong signal select, or point
    // past the end.
    EXPECT_EQ(s[1].selector, 0);
    EXPECT_EQ(s[2].selector, 1);
    EXPECT_EQ(s[2].line, 6);
}

// An NS_ list whose entries start at the beginning of their lines is still
// the list, whatever keywords it names.
TEST(DbcReader, ReadsAnNsListThatIsNotIndented) {
    std::vector<std::string> warnings;
    // The list names CM_, BA_DEF_ and SIG_VALTYPE_ at the start of lines, just as statements
    // would. It has to end before BS_:, so that the real CM_ on the last line is read as a
    // statement again.
    const auto messages = parse("VERSION \"\"\n\nNS_ :\nNS_DESC_\nCM_\nBA_DEF_\nSIG_VALTYPE_\n\nBS_:\n\nBU_: N\n"
                                "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\nCM_ BO_ 1 \"text\";\n",
                                &warnings);
    EXPECT_EQ(summary(messages), "A(X)");
    EXPECT_EQ(warnings, (std::vector<std::string>{"test.dbc:4: NS_ list entries that are not indented: read as the "
                                                  "list (and 3 more like it)"}));
}

// Quoted text is text, whatever its lines start with: a comment may hold a
// line that reads like a message, a value table's texts or an attribute's
// value may run over lines.
TEST(DbcReader, ReadsQuotedTextOverLinesThatStartWithKeywords) {
    std::vector<std::string> warnings;
    // The quoted texts hold lines starting with BO_, SG_, VAL_ and CM_, and BO_ 200 occurs both
    // inside a comment and as a real message. The attribute's value also has doubled quotes, which
    // stand for a quote within the text and must not end it.
    const auto messages = parse(
        "BO_ 100 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n"
        "CM_ BO_ 100 \"Sent every 10 ms.\nBO_ 200 is its reply.\nEnd.\";\n"
        "BO_ 200 B: 8 N\n"
        "CM_ SG_ 100 X \"Two lines:\n SG_ Y : 0|8@1+ (1,0) [0|0] \"\" N\";\n"
        "BA_DEF_ BO_ \"Note\" STRING;\n"
        "BA_ \"Note\" BO_ 200 \"first\nVAL_ 100 X 1 \"\"one\"\"\";\n"
        "VAL_ 100 X 0 \"zero\nCM_ none\" 1 \"one\" ;\n"
        "VAL_TABLE_ T 1 \"a\n BO_ 3 C: 8 N\" 0 \"b\";\n"
        "SIG_VALTYPE_ 100 X : 0;\n",
        &warnings);
    // Neither the signal Y from the comment nor the message C from the value table may appear.
    EXPECT_EQ(summary(messages), "A(X) B()");
    EXPECT_TRUE(warnings.empty()) << warnings[0];
}

// A quote that is never closed, with keyword lines after it, still ends
// its statement before the first of them.
TEST(DbcReader, AQuoteThatNeverEndsEndsBeforeTheNextKeyword) {
    for (const char* after : {"", "CM_ BO_ 2 \"a\";\n", "CM_ \"b\"\n BO_ 3 C: 8 N\n"}) {
        std::vector<std::string> warnings;
        const auto messages = parse(std::string("BO_ 1 A: 8 N\nCM_ BO_ 1 \"never closed;\nBO_ 2 B: 8 N\n") +
                                        " SG_ X : 0|8@1+ (1,0) [0|0] \"V\" N\n" + after,
                                    &warnings);
        // Only the start is compared, since the last ending adds a message C after B.
        EXPECT_EQ(summary(messages).rfind("A() B(X)", 0), 0u) << after;
        // ASSERT and not EXPECT, because the next check reads warnings[0].
        ASSERT_FALSE(warnings.empty()) << after;
        // Again a prefix: the last ending has another statement without its ';', so a count of
        // more like it may follow.
        EXPECT_EQ(warnings[0].rfind("test.dbc:2: CM_ statement has no terminating '\"' and ';' (it ends before the "
                                    "next statement)",
                                    0),
                  0u)
            << warnings[0];
    }
}

TEST(DbcDatabase, AMissingFileIsNamed) {
    try {
        // The directory does not exist, so opening must fail. The error has no line to give, and
        // the check below asks only for the path.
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
    // One value per signal, in the message's order. The raw values are 3000.25 * 4 = 12001, 85 +
    // 40 = 125, 423 tenths, and -123.5 / 0.5 = -247.
    const double values[] = {3000.25, 85, 42.3, -123.5};
    std::vector<uint8_t> data;
    encodePhysical(*engine, values, 4, data);
    // The vector came in empty and was given the message's length.
    ASSERT_EQ(data.size(), 8u);
    // EngineSpeed raw 12001 = 0x2EE1, big-endian in bytes 0 and 1.
    EXPECT_EQ(data[0], 0x2E);
    EXPECT_EQ(data[1], 0xE1);
    EXPECT_EQ(data[2], 125);
    const std::vector<double> decoded = decodePhysical(*engine, data);
    ASSERT_EQ(decoded.size(), 4u);
    // A tolerance is needed because 42.3 is no exact double, and multiplying 423 by its factor
    // need not give the very same one.
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(decoded[i], values[i], 1e-9) << i;
    const std::vector<int64_t> raw = decodeRaw(*engine, data);
    // The -247 is stored in 12 bits as 0xF09 and comes back negative through the sign extension in
    // rawToInteger().
    EXPECT_EQ(raw, (std::vector<int64_t>{12001, 125, 423, -247}));

    std::vector<uint8_t> again(8, 0);
    encodeRaw(*engine, raw.data(), raw.size(), again);
    // Writing the raw values into fresh zeros must give the same bytes, so the raw form loses
    // nothing and the first encoding set no bits outside the signals.
    EXPECT_EQ(again, data);
}

TEST(DbcDatabase, MultiplexedSignalsFollowTheMultiplexor) {
    const Database db = makeDbcDatabase(QORVEND_HOST_EXAMPLES "/example.dbc", 0);
    const Message* mode = db.messageById(512);
    ASSERT_NE(mode, nullptr);
    // All three signals are given a value, also the one that the mode does not select; it is up to
    // the encoder to pass over it.
    const double values[] = {2, -5, 100.5};
    std::vector<uint8_t> data;
    encodePhysical(*mode, values, 3, data);
    // Mode 2 selects ValueB only: ValueA is not written and reads 0.
    EXPECT_EQ(decodePhysical(*mode, data), (std::vector<double>{2, 0, 100.5}));
    const double first[] = {1, -5, 100.5};
    // The buffer is zeroed so that nothing of the first encoding is left in it. Mode 1 then
    // selects the second signal, and the third reads 0.
    data.assign(8, 0);
    encodePhysical(*mode, first, 3, data);
    EXPECT_EQ(decodePhysical(*mode, data), (std::vector<double>{1, -5, 0}));
}

// Returns a copy, because the vector ends with this function. Of several messages only the first
// is given, and an empty result throws instead of being indexed.
Message messageFrom(const std::string& text) {
    const std::vector<Message> messages = parse(text);
    if (messages.empty()) throw std::runtime_error("no message");
    return messages[0];
}

TEST(DbcDatabase, EncodesOnlyTheSignalsTheMultiplexorsSelect) {
    const Message m = messageFrom(kExtendedMultiplexing);
    // Mux, Range, Sub, Deep, Other, ByOther
    struct Case {
        // The values and the decoded list follow the signal order in the comment above; the bytes
        // are the whole frame.
        std::vector<double> values;
        std::vector<uint8_t> bytes;
        std::vector<double> decoded;
    };
    // In the first case Mux 4 lies in 3 to 5, so Range goes to byte 1, and Other 8 lies in 7 to 9,
    // so ByOther goes to byte 5. In the third, Mux 1 selects Sub, whose 2 goes into the low half
    // of byte 1 and in turn selects Deep. In the last, Mux 2 selects nothing: Sub was given 2, but
    // since Sub itself is not sent, Deep is left out as well.
    const Case cases[] = {
        {{4, 0xAA, 3, 0xBB, 8, 0xCC}, {4, 0xAA, 0, 0, 0, 0xCC, 0, 8}, {4, 0xAA, 0, 0, 8, 0xCC}},
        {{0, 0xAA, 3, 0xBB, 6, 0xCC}, {0, 0xAA, 0, 0, 0, 0, 0, 6}, {0, 0xAA, 0, 0, 6, 0}},
        {{1, 0xAA, 2, 0xBB, 9, 0xCC}, {1, 0x02, 0xBB, 0, 0, 0xCC, 0, 9}, {1, 0, 2, 0xBB, 9, 0xCC}},
        {{1, 0xAA, 3, 0xBB, 0, 0xCC}, {1, 0x03, 0, 0, 0, 0, 0, 0}, {1, 0, 3, 0, 0, 0}},
        {{2, 0xAA, 2, 0xBB, 7, 0xCC}, {2, 0, 0, 0, 0, 0xCC, 0, 7}, {2, 0, 0, 0, 7, 0xCC}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data;
        encodePhysical(m, c.values.data(), c.values.size(), data);
        EXPECT_EQ(data, c.bytes) << "Mux " << c.values[0];
        // Decodes the expected bytes and not the encoded ones, so a fault in the encoder cannot
        // hide one in the decoder.
        EXPECT_EQ(decodePhysical(m, c.bytes), c.decoded) << "Mux " << c.values[0];
    }
}

TEST(DbcDatabase, EncodesAndDecodesFloatingPointSignals) {
    // Intel single with factor 2 and offset 1, Motorola double, Intel double.
    const Message m = messageFrom(
        "BO_ 100 F: 24 N\n"
        " SG_ S : 0|32@1- (2,1) [0|0] \"\" N\n"
        " SG_ D : 39|64@0- (1,0) [0|0] \"\" N\n"
        " SG_ E : 128|64@1- (1,0) [0|0] \"\" N\n"
        "SIG_VALTYPE_ 100 S : 1;\nSIG_VALTYPE_ 100 D : 2;\nSIG_VALTYPE_ 100 E : 2;\n");
    ASSERT_EQ(m.length, 24u);
    // S takes bytes 0 to 3, D bytes 4 to 11 with its most significant byte first, and E bytes 16
    // to 23 with its least significant first. Bytes 12 to 15 belong to no signal and stay 0.
    const double values[] = {4.0, -2.25, 1e300};
    std::vector<uint8_t> data;
    encodePhysical(m, values, 3, data);
    // (4 - 1) / 2 = 1.5f = 0x3FC00000; -2.25 = 0xC002000000000000; 1e300 = 0x7E37E43C8800759C.
    const std::vector<uint8_t> expected = {0x00, 0x00, 0xC0, 0x3F, 0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E};
    EXPECT_EQ(data, expected);
    EXPECT_EQ(decodePhysical(m, data), (std::vector<double>{4.0, -2.25, 1e300}));
    // Raw values: the number before factor and offset, rounded.
    EXPECT_EQ(decodeRaw(m, data), (std::vector<int64_t>{2, -2, INT64_MAX}));
    const int64_t raw[] = {-7, 3, 0};
    encodeRaw(m, raw, 3, data);
    // The integer -7 is stored as the float -7, which then reads as -7 * 2 + 1 = -13.
    EXPECT_EQ(decodePhysical(m, data), (std::vector<double>{-13.0, 3.0, 0.0}));
    // A single holds at most its largest value.
    const double huge[] = {1e300};
    // The count is 1, so only S is given a value. The scaled value, about 5e299, is clamped in
    // floatBits() to the largest float, and reading it back applies the factor 2 and the offset 1
    // again.
    encodePhysical(m, huge, 1, data);
    EXPECT_EQ(decodePhysical(m, data)[0], 2.0 * 3.4028234663852886e38 + 1);
}

// A signal of factor 0 reads as its offset whatever its bits, and is sent
// as raw 0 whatever value it is given.
TEST(DbcDatabase, ASignalOfFactorZeroReadsItsOffsetAndIsSentAsZero) {
    Message m = parse("BO_ 1 A: 2 N\n SG_ Z : 0|8@1+ (0,7.5) [0|0] \"\" N\n SG_ X : 8|8@1+ (1,0) [0|0] \"\" N\n")[0];
    // The bits 0xFF give 255 * 0 + 7.5 = 7.5, while X beside it reads normally.
    EXPECT_EQ(decodePhysical(m, {0xFF, 3}), (std::vector<double>{7.5, 3}));
    std::vector<uint8_t> data(2, 0xFF);
    const double values[] = {100, 4};
    encodePhysical(m, values, 2, data);
    // Dividing by the factor is not possible, so physicalToRaw() takes 0. The bytes started as
    // 0xFF, so the 0 in byte 0 was really written.
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 4}));
}

TEST(DefaultDatabase, HoldsTheObjectTableWithItsChosenLayout) {
    // The database keeps its messages in one vector. The lists databaseMessages and
    // transmitMessages hold indexes into it, and each message's network is an index into networks,
    // cast here because it is signed.
    const Database db = makeDefaultDatabase();
    ASSERT_EQ(db.networks.size(), 111u);
    EXPECT_EQ(db.networks[0].name, "HS CAN");
    EXPECT_EQ(db.networks[16].identifier, "ISO9141_KW2K_2");
    ASSERT_EQ(db.databaseMessages.size(), 57u);
    ASSERT_EQ(db.transmitMessages.size(), 1u);
    const Message& first = db.messages[db.databaseMessages[0]];
    EXPECT_EQ(first.name, "DB_Report_Message_varnox");
    EXPECT_EQ(first.id, 0x200u);
    EXPECT_EQ(db.networks[static_cast<size_t>(first.network)].name, "varnox");
    // The signals need 144 / 8 = 18 bytes, two more than the record has, so the last of them lie
    // beyond it; the end of this test relies on that.
    EXPECT_EQ(first.length, 16u);  // 144 bits of signals, a short record holds 16 bytes
    const Message& gps = db.messages[db.databaseMessages[52]];
    EXPECT_EQ(gps.name, "DB_GPS_Location_HS_CAN");
    EXPECT_EQ(db.networks[static_cast<size_t>(gps.network)].name, "HS CAN");
    EXPECT_EQ(gps.signals.size(), 8u);
    // 104 bits are 13 bytes, which is no frame length; the next one is 16.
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
    // Every signal was given 7. Signal 11 still lies within the 16 bytes and returns it, while 12
    // and 13 lie behind them, so they were not written and read 0.
    EXPECT_EQ(decoded[11], 7);
    EXPECT_EQ(decoded[12], 0);
    EXPECT_EQ(decoded[13], 0);
}

}  // namespace
}  // namespace qvhost
