// Host values as numbers and wide texts: the opcode, index and record that
// reach getSetValue, and what the functions return.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qorvend/values.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// One getSetValue call, with the contents of its record at the time.
struct Seen {
    // No case expects -1, so an entry whose opcode was not filled in cannot match.
    int32_t opcode = -1;
    uint32_t index = 0;
    // Kept only to compare addresses. What it points to is copied into the other fields during the
    // call, because a record need not outlive it.
    const void* data = nullptr;
    // Stays 0 for the opcodes that pass no indexed record.
    int32_t element = 0;
    // For the plain double getter this stays 0, as the handler does not record what the double
    // held.
    double number = 0;
    const void* text = nullptr;  // pszText of an IndexedText
    std::string textContent;
};

// A host that answers the value opcodes: it reads numbers and texts out of
// the records, and writes hostNumber and hostText into them.
class Values : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The handler reads writes, hostNumber, hostText and hostResult when it is called, so a
        // test can change them at any time before that.
        host->getSetValue = [this](int32_t opcode, uint32_t index, void* data) {
            Seen s;
            s.opcode = opcode;
            s.index = index;
            s.data = data;
            switch (opcode) {
            case OPCODE_SET_VALUE_DOUBLE:
                s.number = *static_cast<double*>(data);
                break;
            case OPCODE_GET_VALUE_DOUBLE:
                if (writes) *static_cast<double*>(data) = hostNumber;
                break;
            case OPCODE_SET_VALUE_DOUBLE_AT:
            case OPCODE_GET_VALUE_DOUBLE_AT: {
                auto* record = static_cast<IndexedDouble*>(data);
                s.element = record->iElement;
                // Read before the host writes its answer, so for a getter this shows what the
                // library handed in, not 6.25.
                s.number = record->dValue;
                if (opcode == OPCODE_GET_VALUE_DOUBLE_AT && writes) record->dValue = hostNumber;
                break;
            }
            case OPCODE_SET_VALUE_TEXT_AT:
            case OPCODE_GET_VALUE_TEXT_AT: {
                auto* record = static_cast<IndexedText*>(data);
                s.element = record->iElement;
                s.text = record->pszText;
                // The text is copied now, while the caller's pointer is known to be valid.
                if (opcode == OPCODE_SET_VALUE_TEXT_AT) s.textContent = toUtf8(record->pszText);
                if (opcode == OPCODE_GET_VALUE_TEXT_AT && writes) writeText(record->pszText);
                break;
            }
            case OPCODE_GET_VALUE_TEXT:
                if (writes) writeText(static_cast<qvchar*>(data));
                break;
            default:
                break;
            }
            // Unknown opcodes are recorded too, so an unexpected call still raises the count.
            seen.push_back(s);
            return hostResult;
        };
    }

    // Does not check bounds: the buffer must hold the text and its terminator. The longest text
    // here has 1023 units and so needs 1024.
    void writeText(qvchar* buffer) const {
        std::copy(hostText.begin(), hostText.end(), buffer);
        buffer[hostText.size()] = 0;
    }

    // When false, getters find their double, record or buffer just as they passed it.
    bool writes = true;
    double hostNumber = 6.25;
    qvstring hostText = toQv("host text");
    // Returned for all opcodes. The double setters pass -7 on, while getters and text functions
    // must return their own value or length instead.
    int32_t hostResult = -7;
    std::vector<Seen> seen;
    qvchar buffer[1100] = {};
};

TEST_F(Values, EachFunctionMakesOneCallWithItsOpcodeIndexAndRecord) {
    struct Case {
        const char* what;
        std::function<double()> run;
        int32_t opcode;
        uint32_t index;
        int32_t element;        // in the record, where there is one
        double number;          // the double or dValue handed in
        std::string text;       // the IndexedText's text, for opcode 69
        bool callersBuffer;     // the host writes into the caller's buffer
        double result;
    };
    // The last case captures this string by reference, so it must outlive the loop.
    const qvstring abc = toQv("abc");
    // Indices are cut to 16 bits: 0x12345 gives 0x2345, -1 gives 0xFFFF and 70000 gives 4464.
    // Element 0 of a double goes through the plain opcodes 1 and 0, but element 0 of a text still
    // uses opcode 70. Integer results are compared as doubles, which hold them exactly.
    const Case cases[] = {
        {"getValueDouble", [] { return getValueDouble(0x12345); }, 1, 0x2345, 0, 0, "", false, 6.25},
        {"getValueDoubleAt", [] { return getValueDoubleAt(3, 2); }, 68, 3, 2, 0, "", false, 6.25},
        {"getValueDoubleAt negative element", [] { return getValueDoubleAt(3, -5); }, 68, 3, -5, 0, "", false,
         6.25},
        {"getValueDoubleAt element 0 is the value", [] { return getValueDoubleAt(0x10003, 0); }, 1, 3, 0, 0, "",
         false, 6.25},
        {"setValueDouble", [] { return setValueDouble(-1, 1.5); }, 0, 0xFFFF, 0, 1.5, "", false, -7},
        {"setValueDoubleAt", [] { return setValueDoubleAt(70000, 4, 2.5); }, 67, 70000 & 0xFFFF, 4, 2.5, "", false,
         -7},
        {"setValueDoubleAt element 0 is the value", [] { return setValueDoubleAt(9, 0, 3.5); }, 0, 9, 0, 3.5, "",
         false, -7},
        {"getValueTextW", [this] { return getValueTextW(0x10002, buffer); }, 24, 2, 0, 0, "", true, 9},
        {"getValueTextAtW element 0", [this] { return getValueTextAtW(5, 0, buffer); }, 70, 5, 0, 0, "", true, 9},
        {"getValueTextAtW", [this] { return getValueTextAtW(5, -3, buffer); }, 70, 5, -3, 0, "", true, 9},
        {"setValueTextAtW", [&abc] { return setValueTextAtW(0x20006, 2, abc.c_str()); }, 69, 6, 2, 0, "abc",
         false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        // Wipes the text of the case before, which would otherwise satisfy the check on the
        // buffer.
        std::fill(std::begin(buffer), std::end(buffer), qvchar('?'));
        EXPECT_EQ(c.run(), c.result);
        ASSERT_EQ(seen.size(), 1u);
        const Seen& s = seen[0];
        EXPECT_EQ(s.opcode, c.opcode);
        EXPECT_EQ(s.index, c.index);
        EXPECT_EQ(s.number, c.number);
        // Opcodes 67 to 70 are the ones that carry an element.
        if (c.opcode >= 67) {
            EXPECT_EQ(s.element, c.element);
        }
        if (c.opcode == 69) {
            EXPECT_EQ(s.textContent, c.text);
        }
        if (c.callersBuffer) {
            // Opcode 24 receives the buffer itself as data; opcode 70 receives a record whose
            // pszText points to it.
            EXPECT_EQ(c.opcode == 24 ? s.data : s.text, static_cast<const void*>(buffer));
            EXPECT_EQ(toUtf8(buffer), "host text");
        }
    }
    // seen is cleared for each case, so the totals come from the host's own log. Equal totals here
    // and below mean that no other host function was called.
    EXPECT_EQ(host->callsTo("getSetValue").size(), std::size(cases)) << "nothing but getSetValue";
    EXPECT_EQ(host->calls().size(), std::size(cases));
}

TEST_F(Values, ElementRecordsCarryNothingInTheirReservedBytes) {
    IndexedDouble record;
    // Replaces the fixture's handler and copies the whole record while the call lasts; seen stays
    // empty in this test.
    host->getSetValue = [&record](int32_t, uint32_t, void* data) {
        record = *static_cast<IndexedDouble*>(data);
        return 0;
    };
    setValueDoubleAt(1, 3, 4.0);
    EXPECT_EQ(record.iReserved, 0);
    getValueDoubleAt(1, 3);
    EXPECT_EQ(record.iReserved, 0);
    // The setter's record held 4.0 before, so this 0.0 comes from the getter's own record.
    EXPECT_EQ(record.dValue, 0.0) << "the host fills dValue; it starts empty";
}

TEST_F(Values, AHostThatWritesNothingGivesZeroAndEmptyTexts) {
    // The host still returns -7, which must not come through as a value or a length.
    writes = false;
    std::fill(std::begin(buffer), std::end(buffer), qvchar('?'));
    EXPECT_EQ(getValueDouble(1), 0.0);
    EXPECT_EQ(getValueDoubleAt(1, 4), 0.0);
    EXPECT_EQ(getValueTextW(1, buffer), 0);
    EXPECT_EQ(buffer[0], 0);
    // The call before left a 0 in the first unit, so the buffer is filled again to show that this
    // function writes its own.
    std::fill(std::begin(buffer), std::end(buffer), qvchar('?'));
    EXPECT_EQ(getValueTextAtW(1, 2, buffer), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(Values, TextLengthsCountUtf16Units) {
    // Five UTF-8 bytes and two characters, but 2 + 1 = 3 UTF-16 units.
    hostText = toQv("\xF0\x9F\x9A\x97z");  // a surrogate pair and one unit
    EXPECT_EQ(getValueTextW(1, buffer), 3);
    EXPECT_EQ(getValueTextAtW(1, 1, buffer), 3);
    EXPECT_EQ(setValueTextAtW(1, 1, hostText.c_str()), 3);
    // With its terminator this takes 1024 units, which the 1100 of buffer can hold.
    const qvstring longest(1023, qvchar('w'));
    hostText = longest;
    EXPECT_EQ(getValueTextW(1, buffer), 1023);
    EXPECT_EQ(setValueTextAtW(1, 1, longest.c_str()), 1023);
}

}  // namespace
}  // namespace qvtest
