// Host service wrappers: the host call each makes, the texts converted on
// the way, and what each returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qorvend/services.h"
#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// Non-ASCII text in UTF-8 (for the fake host's records) and in ANSI.
struct Sample {
    std::string utf8;
    std::string ansi;
};

// Converts through the wide string type, so both members hold the same text. The fixture relies on
// the ANSI form being empty when the code page cannot hold it.
Sample sample(const std::string& utf8) { return {utf8, ansiOf(toQv(utf8))}; }

// Tests that use this fixture need texts whose ANSI and UTF-8 bytes can differ, which makes a
// forgotten conversion visible. Tests with plain ASCII texts use HostServices instead and run on
// every code page.
class Services : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The host's answer for calls without a handler. A value other than 0 or 1 shows that a
        // wrapper returns the host's result and not a status of its own.
        host->defaultResult = 41;
        // The literal is split because a hex escape takes in every hex digit that follows: the b
        // and e of "bersicht" would otherwise become part of \xBC. The next text is split before
        // its e for the same reason.
        panel = sample("Fahrzeug \xC3\xBC" "bersicht");  // Fahrzeug übersicht
        tag = sample("Gr\xC3\xB6\xC3\x9F" "e");           // Größe
        value = sample("caf\xC3\xA9");                      // café
        // A skip raised in SetUp keeps the test body from running, so no test compares against an
        // empty conversion.
        if (panel.ansi.empty() || tag.ansi.empty() || value.ansi.empty()) {
            GTEST_SKIP() << "the ANSI code page cannot hold the sample texts";
        }
    }
    Sample panel, tag, value;
};

using HostServices = LibraryTest;

// The type argument decides how the value pointer is treated: with PANEL_VALUE_TEXT it is an ANSI
// text to convert, with another type it is handed on as it is. Both names are converted in either
// case.
TEST_F(Services, SetPanelControlValueConvertsTheNamesAndATextValue) {
    // A writable copy, because the value is passed through a pointer to non-const data.
    std::string text = value.ansi;
    EXPECT_EQ(setPanelControlValue(panel.ansi.c_str(), tag.ansi.c_str(), PANEL_VALUE_TEXT, text.data()), 41);
    int32_t number = 12;
    // Type 7 stands for the types that are not text. Reading the integer as characters would be
    // wrong here, so only the address may reach the host.
    EXPECT_EQ(setPanelControlValue(panel.ansi.c_str(), tag.ansi.c_str(), 7, &number), 41);

    const auto calls = host->callsTo("setTypedValue");
    ASSERT_EQ(calls.size(), 2u);
    // Recorded texts are compared in UTF-8. The third entry exists only for the text value; the
    // second call below records just the two names.
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{panel.utf8, tag.utf8, value.utf8}));
    EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{4}));
    // Index 2 is the value, after the panel and tag pointers.
    EXPECT_NE(calls[0].pointers[2], static_cast<const void*>(text.data())) << "a converted copy";
    EXPECT_EQ(calls[1].texts, (std::vector<std::string>{panel.utf8, tag.utf8}));
    EXPECT_EQ(calls[1].ints, (std::vector<int64_t>{7}));
    EXPECT_EQ(calls[1].pointers[2], static_cast<const void*>(&number)) << "the caller's pointer, unchanged";
    // Counts calls to all host functions, so an extra call to a different one also fails the test.
    EXPECT_EQ(host->calls().size(), 2u);
}

TEST_F(Services, WindowPanelCommandConvertsBothNamesWindowFirst) {
    EXPECT_EQ(windowPanelCommand(panel.ansi.c_str(), tag.ansi.c_str()), 41);
    const auto calls = host->callsTo("textCommand");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{panel.utf8, tag.utf8}));
    EXPECT_EQ(host->calls().size(), 1u);
}

// The wide forms need no conversion, so the test compares addresses, not contents: the host must
// receive the caller's own pointers, and its negative result must come back unchanged.
TEST_F(HostServices, WideFormsPassTheirArgumentsStraightThrough) {
    const qvstring first = toQv("Window"), second = toQv("Panel"), command = toQv("cmd");
    double number = 1.5;
    qvchar response[16] = {};
    host->defaultResult = -3;
    EXPECT_EQ(setPanelControlValueW(first.c_str(), second.c_str(), 9, &number), -3);
    EXPECT_EQ(windowPanelCommandW(first.c_str(), second.c_str()), -3);
    EXPECT_EQ(hostTextQueryW(command.c_str(), response, 16), -3);

    const auto calls = host->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].fn, "setTypedValue");
    EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{9}));
    EXPECT_EQ(calls[0].pointers, (std::vector<const void*>{first.c_str(), second.c_str(), &number}));
    EXPECT_EQ(calls[1].fn, "textCommand");
    EXPECT_EQ(calls[1].pointers, (std::vector<const void*>{first.c_str(), second.c_str()}));
    EXPECT_EQ(calls[2].fn, "textQuery");
    // The caller's capacity is passed on here, whereas the ANSI form asks the host for 1024 units
    // whatever its third argument is.
    EXPECT_EQ(calls[2].ints, (std::vector<int64_t>{16}));
    EXPECT_EQ(calls[2].pointers, (std::vector<const void*>{command.c_str(), response}));
}

// The host's answer to a text query: `units` units written, terminated only
// when `terminate` is set.
struct Response {
    const char* what;
    qvstring text;
    bool terminate;
    std::string expected;  // what the caller's buffer then holds, in ANSI
};

// Runs each response with several third arguments to show that this argument neither limits the
// answer nor reaches the host. The case without any response expects an empty text, so the wrapper
// may not depend on the host having written a terminator.
TEST_F(Services, HostTextQueryConvertsTheCommandAndTheResponse) {
    const Response responses[] = {
        {"a response", toQv(value.utf8 + " ok"), true, value.ansi + " ok"},
        {"an empty response", qvstring(), true, ""},
        {"no response at all", qvstring(), false, ""},
        {"the longest response", qvstring(1023, qvchar('r')), true, std::string(1023, 'r')},
        {"an unterminated response ends at 1023", qvstring(1024, qvchar('u')), false, std::string(1023, 'u')},
    };
    const std::string command = std::string("get ") + value.ansi + "!";  // ten characters or more
    for (const Response& r : responses) {
        // With 7, a wrapper that took the argument as a size would cut the longer responses. With
        // 0 or -1 it would write nothing or fail.
        for (int32_t third : {0, 7, -1}) {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(third);
            // Drops the calls recorded in the previous pass, since exactly one is expected in
            // each.
            host->clear();
            host->textQuery = [&r](const qvchar*, qvchar* answer, int32_t capacity) {
                EXPECT_GE(capacity, static_cast<int32_t>(r.text.size()));
                std::copy(r.text.begin(), r.text.end(), answer);
                // For the longest response this writes index 1023, the last of the 1024 units. The
                // unterminated response fills that unit with a letter instead, which the wrapper
                // has to give up for the terminator.
                if (r.terminate) answer[r.text.size()] = 0;
                return -9;
            };
            // The 16 extra bytes and the fill pattern make stray writes visible: a byte that the
            // wrapper did not touch still reads 0x5A.
            char buffer[HOST_TEXT_QUERY_RESPONSE_BYTES + 16];
            std::memset(buffer, 0x5A, sizeof buffer);
            EXPECT_EQ(hostTextQuery(command.c_str(), buffer, third), -9) << "the host's result, unchanged";
            EXPECT_EQ(std::string(buffer), r.expected);
            // For an empty response the terminator is at index 0 and index 1 must still hold the
            // pattern, so the wrapper may not clear the rest of the caller's buffer.
            EXPECT_EQ(buffer[r.expected.size() + 1], 0x5A) << "nothing after the terminator";

            const auto calls = host->callsTo("textQuery");
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"get " + value.utf8 + "!"}));
            EXPECT_EQ(calls[0].ints, (std::vector<int64_t>{1024}));
            EXPECT_EQ(host->calls().size(), 1u);
        }
    }
}

// The number of units is limited to 1023, but the number of bytes depends on the code page. With é
// as the repeated character, UTF-8 gives 2046 bytes and a single-byte code page gives 1023.
TEST_F(Services, HostTextQueryWritesAtMostItsDocumentedSize) {
    // 1023 characters that take the most bytes in this ANSI code page.
    const qvstring wide(1023, toQv(value.utf8).back());
    const std::string ansi = ansiOf(wide);
    ASSERT_FALSE(ansi.empty());
    // Strictly less, because the terminator needs a byte too. As an assertion it also stops the
    // test before the buffer is indexed by this size.
    ASSERT_LT(ansi.size(), static_cast<size_t>(HOST_TEXT_QUERY_RESPONSE_BYTES));
    host->textQuery = [&wide](const qvchar*, qvchar* answer, int32_t) {
        std::copy(wide.begin(), wide.end(), answer);
        answer[wide.size()] = 0;
        return 0;
    };
    std::vector<char> buffer(HOST_TEXT_QUERY_RESPONSE_BYTES + 16, 0x5A);
    hostTextQuery("q", buffer.data(), 0);
    EXPECT_EQ(std::string(buffer.data()), ansi);
    EXPECT_EQ(buffer[ansi.size() + 1], 0x5A);
}

// Uses ASCII letters, so one character is one byte and one wide unit, and 2000 letters must arrive
// as 1023. The cut applies to names, text values and commands alike, and the calls still go ahead.
TEST_F(HostServices, AnsiTextsAreCutAt1023Characters) {
    const std::string longText(2000, 'n');
    const std::string kept(1023, 'n');
    setPanelControlValue(longText.c_str(), longText.c_str(), PANEL_VALUE_TEXT, const_cast<char*>(longText.c_str()));
    windowPanelCommand(longText.c_str(), longText.c_str());
    char response[8];
    hostTextQuery(longText.c_str(), response, 0);
    const auto calls = host->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{kept, kept, kept}));
    EXPECT_EQ(calls[1].texts, (std::vector<std::string>{kept, kept}));
    EXPECT_EQ(calls[2].texts, (std::vector<std::string>{kept}));
}

// What getSetValue received for a service, with its record at the time.
struct ServiceCall {
    int32_t opcode = -1;
    uint32_t index = 0;
    // Kept only to compare the address; it is not read through after the call has returned.
    const void* data = nullptr;
    // Copied during the call, before the fake host writes its answer, so it shows what the wrapper
    // itself had filled in.
    std::vector<int32_t> record;
};

// Each case runs one wrapper and compares the record that the host received. The index is the low
// 16 bits of the first argument: 0x10003 gives 3 and -1 gives 0xFFFF.
TEST_F(HostServices, TxSetSignalHandsTheHostItsRecord) {
    struct Case {
        const char* what;
        // Wraps the call in a function without parameters, so wrappers with different signatures
        // fit in one table.
        std::function<int32_t()> run;
        uint32_t index;
        int32_t signal, mode;
        double physical;  // mode 0
        int64_t raw;      // mode 1
    };
    const Case cases[] = {
        {"physical", [] { return txSetSignalPhys(0x10003, 5, 2.75); }, 3, 5, 0, 2.75, 0},
        {"raw beyond 32 bits", [] { return txSetSignalRaw(4, 6, 0x123456789ABCDEF0LL); }, 4, 6, 1, 0,
         0x123456789ABCDEF0LL},
        {"negative raw", [] { return txSetSignalRaw(4, 0, -2); }, 4, 0, 1, 0, -2},
        {"mode 2", [] { return txSetSignalMode2(-1); }, 0xFFFF, 0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        txSetSignal seen;
        // The pattern matches none of the expected modes, so a handler that never ran cannot pass
        // for a record full of zeros.
        std::memset(&seen, 0xEE, sizeof seen);
        std::vector<uint32_t> indices;
        host->getSetValue = [&](int32_t opcode, uint32_t index, void* data) {
            EXPECT_EQ(opcode, OPCODE_TX_SET_SIGNAL);
            indices.push_back(index);
            // The whole record is copied while the host call is running; its fields are compared
            // after the wrapper has returned.
            std::memcpy(&seen, data, sizeof seen);
            return 13;
        };
        EXPECT_EQ(c.run(), 13);
        // Comparing the whole list checks the index and also that the host was called exactly
        // once.
        EXPECT_EQ(indices, std::vector<uint32_t>{c.index});
        EXPECT_EQ(seen.iMode, c.mode);
        // Only the fields that belong to the case's mode are compared; the test makes no demand on
        // the others.
        if (c.mode != TX_SIGNAL_NONE) {
            EXPECT_EQ(seen.iSignal, c.signal);
        }
        if (c.mode == TX_SIGNAL_PHYSICAL) {
            EXPECT_EQ(seen.dValue, c.physical);
        }
        if (c.mode == TX_SIGNAL_RAW) {
            EXPECT_EQ(seen.nRawValue, c.raw);
        }
    }
}

// The services come in two kinds. Some pass a record of int32 fields, with the arguments first and
// the answer last, and return that last field. The others pass no record and return the host's
// result. For example, hostService603(5, 7) sends {5, 7, 0}; the host puts 77 into the third
// field, and 77 is returned.
TEST_F(HostServices, OpcodeServicesPassTheirRecordsAndReturnTheAnswer) {
    int32_t callersValue = 0;
    void* const pointer = &callersValue;
    // A plain number in the place of a pointer. It is no valid address, so neither the wrapper nor
    // the handler may read through it.
    void* const number = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));
    struct Case {
        const char* what;
        std::function<int32_t()> run;
        int32_t opcode;
        uint32_t index;
        size_t fields;                // int32 fields of the record; 0: no record
        std::vector<int32_t> before;  // the record as the host finds it
        const void* data;             // for the calls without a record
        bool answers;                 // returns the answer, not the host's result
    };
    const Case cases[] = {
        {"34", [] { return hostService34(); }, 34, 0, 0, {}, nullptr, false},
        {"35", [] { return hostService35(); }, 35, 0, 0, {}, nullptr, false},
        {"600", [] { return hostService600(); }, 600, 0, 1, {0}, nullptr, true},
        {"601", [] { return hostService601(0x10005); }, 601, 5, 1, {0}, nullptr, true},
        {"602", [] { return hostService602(9); }, 602, 0, 2, {9, 0}, nullptr, true},
        {"603", [] { return hostService603(5, 7); }, 603, 0, 3, {5, 7, 0}, nullptr, true},
        {"604 with a pointer", [pointer] { return hostService604(pointer); }, 604, 0, 0, {}, pointer, false},
        {"604 with a number", [number] { return hostService604(number); }, 604, 0, 0, {}, number, false},
        {"605", [pointer] { return hostService605(pointer); }, 605, 0, 0, {}, pointer, false},
        {"605 with null", [] { return hostService605(nullptr); }, 605, 0, 0, {}, nullptr, false},
        {"606", [] { return hostService606(-4); }, 606, 0, 2, {-4, 0}, nullptr, true},
        {"607", [] { return hostService607(-1); }, 607, 0xFFFF, 1, {0}, nullptr, true},
    };
    // The second pass leaves the record as it came. The services with a record must then return 0,
    // the value their answer field starts with, and not the host's -5.
    for (bool hostAnswers : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(hostAnswers ? "the host answers" : "the host writes nothing");
            std::vector<ServiceCall> seen;
            host->getSetValue = [&](int32_t opcode, uint32_t index, void* data) {
                ServiceCall s{opcode, index, data, {}};
                // Without a record, data can be null or the number 0x1234, so it is read only when
                // the case names fields.
                if (c.fields > 0) {
                    auto* record = static_cast<int32_t*>(data);
                    s.record.assign(record, record + c.fields);
                    // Must follow the copy above, or the recorded fields would show 77 instead of
                    // what the wrapper sent.
                    if (hostAnswers) record[c.fields - 1] = 77;
                }
                seen.push_back(s);
                return -5;
            };
            const int32_t expected = !c.answers ? -5 : hostAnswers ? 77 : 0;
            EXPECT_EQ(c.run(), expected);
            // Stops here when there was no call, because the checks below read the first entry.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].opcode, c.opcode);
            EXPECT_EQ(seen[0].index, c.index);
            if (c.fields > 0) {
                EXPECT_EQ(seen[0].record, c.before);
            } else {
                EXPECT_EQ(seen[0].data, c.data);
            }
        }
    }
}

}  // namespace
}  // namespace qvtest
