/*
 * Checks two kinds of text input: preset value files loaded into a ValueStore, and command lines
 * turned into Options. Accepted input is read back field by field, while refused input must throw
 * InputError or UsageError. Where the message matters, the tests search it for a fragment, so the
 * rest of the wording may change freely. The tests share no state, since each builds its own store
 * or parses its own argument list.
 */
#include <gtest/gtest.h>

#include "cli/options.h"
#include "database/input_error.h"
#include "host_table/values.h"

namespace qvhost {
namespace {

TEST(ValuesFile, PreloadsNumbersTextsAndElements) {
    ValueStore store;
    // One string mixes the layouts the loader must take: a comment, a CRLF ending, a leading
    // blank, spaces inside and around the brackets, none before them, and an empty line. The
    // literal is split before the e because a hex escape swallows every hex digit after it, so
    // \x9Fe would be one escape.
    store.loadText("# preset values\n5 = 12.5\n6 = \"gr\xC3\xBC\xC3\x9F" "e\"\r\n 7 [ 2 ] = -3\n7[3] = \"x\"\n\n", "v.txt");
    EXPECT_EQ(store.number(5), 12.5);
    EXPECT_EQ(toUtf8(*store.text(5)), "12.5");
    EXPECT_EQ(toUtf8(*store.text(6)), "gr\xC3\xBC\xC3\x9F" "e");
    // A text that is no number gives an empty result, as does an index that was never set, such as
    // 8 below.
    EXPECT_FALSE(store.number(6).has_value());
    EXPECT_EQ(store.elementNumber(7, 2), -3);
    EXPECT_EQ(toUtf8(*store.elementText(7, 3)), "x");
    EXPECT_FALSE(store.number(8).has_value());
}

TEST(ValuesFile, ANumberWrittenAsTextReadsAsANumber) {
    ValueStore store;
    store.setText(1, toHost(" 42 "));
    EXPECT_EQ(store.number(1), 42);
    // The text form must be the short decimal, not the longer digits of the nearest double.
    store.setNumber(2, 0.1);
    EXPECT_EQ(toUtf8(*store.text(2)), "0.1");
}

TEST(ValuesFile, FaultsNameFileAndLine) {
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"1 = 2\nnonsense\n", "v.txt:2: expected INDEX = VALUE"},
        {"70000 = 1\n", "v.txt:1: value index \"70000\""},
        {"-1 = 1\n", "v.txt:1: value index"},
        {"x = 1\n", "v.txt:1: value index"},
        {"1 = abc\n", "v.txt:1: value \"abc\" is neither"},
        {"1 = \"open\n", "v.txt:1: unterminated"},
        {"1[x] = 2\n", "v.txt:1: expected an element number"},
        {"1 = 1e999\n", "v.txt:1: value"},
    };
    for (const auto& c : cases) {
        // A fresh store for each case keeps a failed load from affecting the next one.
        ValueStore store;
        try {
            store.loadText(c.text, "v.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputError& e) {
            // Only a fragment has to match; the first case puts its fault on the second line to
            // prove that lines are counted.
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLine, ReadsEveryOption) {
    // Values come both as a separate argument and after an equals sign. The two key options add up
    // to one list.
    const Options o = parseOptions({"--dbc", "a.dbc", "--dbc-network=MS CAN", "--values", "v.txt", "--replay", "r.log",
                                    "--fast", "--map", "can9=LIN", "--keys", "0.5:b,0.25:0x41:3", "--key", "1::",
                                    "--duration", "2.5", "--log", "out.log", "--asc", "out.asc", "--drive-c", "/tmp",
                                    "--stop-timeout", "0.5", "--no-status", "-q", "--echo", "plugin.so"});
    EXPECT_EQ(o.plugin, "plugin.so");
    EXPECT_EQ(o.dbc, "a.dbc");
    EXPECT_EQ(o.dbcNetwork, "MS CAN");
    EXPECT_EQ(o.values, "v.txt");
    EXPECT_EQ(o.replay, "r.log");
    EXPECT_TRUE(o.fast);
    // ASSERT stops the test here, since the next line would index an empty vector.
    ASSERT_EQ(o.interfaceMap.size(), 1u);
    EXPECT_EQ(o.interfaceMap[0].second, "LIN");
    ASSERT_EQ(o.keys.size(), 3u);  // sorted by time
    EXPECT_EQ(o.keys[0].key, 0x41u);
    EXPECT_EQ(o.keys[0].flags, 3u);
    EXPECT_EQ(o.keys[1].key, static_cast<uint32_t>('b'));
    // In "1::" the first colon ends the time and the second is the key itself.
    EXPECT_EQ(o.keys[2].key, static_cast<uint32_t>(':'));
    EXPECT_EQ(o.durationUs, 2'500'000);
    EXPECT_EQ(o.keys[0].atUs, 250'000);
    EXPECT_EQ(o.log, "out.log");
    EXPECT_EQ(o.asc, "out.asc");
    EXPECT_EQ(o.stopTimeoutUs, 500'000);
    EXPECT_TRUE(o.echo);
    EXPECT_EQ(o.status, StatusMode::Off);
    EXPECT_TRUE(o.quiet);
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    // Some entries differ from accepted input in one detail: key flags of 7 where 3 passes, a
    // switch given a value, a node name used twice, a bit rate with an exponent. The empty list
    // fails for want of a plug-in.
    const std::vector<std::vector<std::string>> bad = {
        {"--frobnicate", "p.so"}, {"p.so", "--duration"}, {"--duration", "-1", "p.so"}, {"--duration", "soon", "p.so"},
        {"--map", "can0", "p.so"}, {"--key", "1:ab", "p.so"}, {"--key", "1:a:7", "p.so"}, {"--key", "x:a", "p.so"},
        {"--fast=1", "p.so"}, {}, {"-q", "-v", "p.so"}, {"--node", "a.so"}, {"--node", "=a.so"},
        {"--node", "a=x.so", "--node", "a=y.so"}, {"--bus", "HS_CAN", "p.so"}, {"--bitrate", "HS_CAN=5", "p.so"},
        {"--bitrate", "HS_CAN=1e6", "p.so"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(parseOptions(args), UsageError) << (args.empty() ? "(none)" : args[0]);
    }
    // Help, list and version parse without a plug-in, unlike the empty list above.
    EXPECT_TRUE(parseOptions({"--help"}).help);
    EXPECT_TRUE(parseOptions({"--list"}).list);
    // Several plug-ins are nodes, in order; --node names one.
    const Options nodes = parseOptions({"a.so", "--node", "tester=b.so", "c.so", "--bus", "HS CAN=udp:239.0.0.1:1",
                                        "--bitrate", "HS CAN=500000"});
    EXPECT_EQ(nodes.plugin, "a.so");
    // Nodes keep command-line order whichever way they were given, and a bare plug-in has an empty
    // name.
    EXPECT_EQ(nodes.nodes, (std::vector<std::pair<std::string, std::string>>{{"", "a.so"}, {"tester", "b.so"}, {"", "c.so"}}));
    EXPECT_EQ(nodes.buses.at(0), (std::pair<std::string, std::string>{"HS CAN", "udp:239.0.0.1:1"}));
    EXPECT_EQ(nodes.bitrates.at(0).second, 500000);
    EXPECT_TRUE(parseOptions({"--version"}).version);
}

// Times are microseconds up to 10 years: beyond, a usage error, never a
// value that overflows into an early stop, key or timeout.
TEST(CommandLine, TimesHaveARangeOfTenYears) {
    // 10 years of 365.25 days at 86,400 seconds are 315,576,000 seconds. The LL suffix makes the
    // product 64-bit, as it would overflow a 32-bit int.
    const int64_t tenYears = 315'576'000LL * 1'000'000;
    EXPECT_EQ(*parseOptions({"--duration", "315576000", "p.so"}).durationUs, tenYears);
    EXPECT_EQ(parseOptions({"--stop-timeout", "315576000", "p.so"}).stopTimeoutUs, tenYears);
    EXPECT_EQ(parseOptions({"--key", "315576000:b", "p.so"}).keys.at(0).atUs, tenYears);
    // 0.4 microseconds becomes a duration of 0 that is still set, not a missing one.
    EXPECT_EQ(*parseOptions({"--duration", "0.0000004", "p.so"}).durationUs, 0);
    EXPECT_EQ(*parseOptions({"--duration", "1e-6", "p.so"}).durationUs, 1);
    // Half a second over the limit is refused, and one late key refuses its list even though the
    // first key is fine.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--duration", "1e10", "p.so"},
             {"--duration", "315576000.5", "p.so"},
             {"--stop-timeout", "1e10", "p.so"},
             {"--key", "1e10:b", "p.so"},
             {"--keys", "0.5:a,1e300:b", "p.so"},
         }) {
        try {
            parseOptions(args);
            ADD_FAILURE() << "accepted " << args[0] << " " << args[1];
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("at most 315576000 seconds (10 years)"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace qvhost
