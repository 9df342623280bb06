#include <gtest/gtest.h>

#include "input_error.h"
#include "options.h"
#include "values.h"

namespace qvhost {
namespace {

TEST(ValuesFile, PreloadsNumbersTextsAndElements) {
    ValueStore store;
    store.loadText("# preset values\n5 = 12.5\n6 = \"gr\xC3\xBC\xC3\x9F" "e\"\r\n 7 [ 2 ] = -3\n7[3] = \"x\"\n\n", "v.txt");
    EXPECT_EQ(store.number(5), 12.5);
    EXPECT_EQ(toUtf8(*store.text(5)), "12.5");
    EXPECT_EQ(toUtf8(*store.text(6)), "gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_FALSE(store.number(6).has_value());
    EXPECT_EQ(store.elementNumber(7, 2), -3);
    EXPECT_EQ(toUtf8(*store.elementText(7, 3)), "x");
    EXPECT_FALSE(store.number(8).has_value());
}

TEST(ValuesFile, ANumberWrittenAsTextReadsAsANumber) {
    ValueStore store;
    store.setText(1, toHost(" 42 "));
    EXPECT_EQ(store.number(1), 42);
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
        ValueStore store;
        try {
            store.loadText(c.text, "v.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLine, ReadsEveryOption) {
    const Options o = parseOptions({"--dbc", "a.dbc", "--dbc-network=MS CAN", "--values", "v.txt", "--replay", "r.log",
                                    "--fast", "--map", "can9=LIN", "--keys", "0.5:b,0.25:0x41:3", "--key", "1::",
                                    "--duration", "2.5", "--log", "out.log", "--asc", "out.asc", "--drive-c", "/tmp",
                                    "--stop-timeout", "0.5", "--no-status", "-q", "plugin.so"});
    EXPECT_EQ(o.plugin, "plugin.so");
    EXPECT_EQ(o.dbc, "a.dbc");
    EXPECT_EQ(o.dbcNetwork, "MS CAN");
    EXPECT_EQ(o.values, "v.txt");
    EXPECT_EQ(o.replay, "r.log");
    EXPECT_TRUE(o.fast);
    ASSERT_EQ(o.interfaceMap.size(), 1u);
    EXPECT_EQ(o.interfaceMap[0].second, "LIN");
    ASSERT_EQ(o.keys.size(), 3u);  // sorted by time
    EXPECT_EQ(o.keys[0].key, 0x41u);
    EXPECT_EQ(o.keys[0].flags, 3u);
    EXPECT_EQ(o.keys[1].key, static_cast<uint32_t>('b'));
    EXPECT_EQ(o.keys[2].key, static_cast<uint32_t>(':'));
    EXPECT_EQ(o.durationSeconds, 2.5);
    EXPECT_EQ(o.log, "out.log");
    EXPECT_EQ(o.asc, "out.asc");
    EXPECT_EQ(o.stopTimeoutSeconds, 0.5);
    EXPECT_EQ(o.status, StatusMode::Off);
    EXPECT_TRUE(o.quiet);
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    const std::vector<std::vector<std::string>> bad = {
        {"--frobnicate", "p.so"}, {"p.so", "--duration"}, {"--duration", "-1", "p.so"}, {"--duration", "soon", "p.so"},
        {"--map", "can0", "p.so"}, {"--key", "1:ab", "p.so"}, {"--key", "1:a:7", "p.so"}, {"--key", "x:a", "p.so"},
        {"--fast=1", "p.so"}, {"a.so", "b.so"}, {},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(parseOptions(args), UsageError) << (args.empty() ? "(none)" : args[0]);
    }
    EXPECT_TRUE(parseOptions({"--help"}).help);
    EXPECT_TRUE(parseOptions({"--list"}).list);
}

}  // namespace
}  // namespace qvhost
