// The object table against tests/data/object_list.txt, a list of the same
// objects written out on its own: every name, its place in the order of
// resolution and its object type as Init asks the host for them, and for each
// database message the record form, the signal count and the raw widths as
// its generated bindings have them.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/db_catalogue.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

// One line of the list. The -1 defaults mark numbers that were not read, as signalCount is for
// networks and the transmit message.
struct ListedObject {
    int position = -1;
    int objectType = -1;
    std::string name;
    // Database messages only.
    std::string record;
    int signalCount = -1;
    std::vector<int> rawWidths;
};

// Empty fields between tabs are kept, but an empty field after the last tab is lost, because
// getline finds nothing more to read.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Problems are reported without stopping, since gtest's ASSERT macros need a function returning
// void. A file that cannot be opened gives an empty list, which the callers' size checks then
// catch.
std::vector<ListedObject> readObjectList() {
    std::ifstream in(QORVEND_OBJECT_LIST);
    EXPECT_TRUE(in) << "cannot open " << QORVEND_OBJECT_LIST;
    std::vector<ListedObject> list;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        // Skipped lines are counted as well, so the failure messages give the real line in the
        // file.
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitTabs(line);
        ListedObject o;
        if (f.size() != 3 && f.size() != 6) {
            ADD_FAILURE() << "line " << lineNumber << ": 3 or 6 fields expected: " << line;
            continue;
        }
        o.position = std::stoi(f[0]);
        o.objectType = std::stoi(f[1]);
        o.name = f[2];
        if ((o.objectType == OBJECT_TYPE_DATABASE_MESSAGE) != (f.size() == 6)) {
            ADD_FAILURE() << "line " << lineNumber << ": the record fields go with database messages only";
        }
        if (f.size() == 6) {
            o.record = f[3];
            o.signalCount = std::stoi(f[4]);
            // "-" stands for no raw widths. An empty sixth field would be dropped by splitTabs and
            // leave five fields, which is rejected above.
            if (f[5] != "-") {
                std::stringstream widths(f[5]);
                for (int w; widths >> w;) o.rawWidths.push_back(w);
            }
        }
        list.push_back(o);
    }
    return list;
}

using ObjectList = LibraryTest;

TEST_F(ObjectList, InitResolvesTheListedObjectsInTheListedOrder) {
    const std::vector<ListedObject> list = readObjectList();
    // Stops here on a short list, so the loop below can index the list and the calls alike.
    ASSERT_EQ(list.size(), 169u);
    host->init();
    const auto calls = host->callsTo("findObjectIndex");
    ASSERT_EQ(calls.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        EXPECT_EQ(list[i].position, static_cast<int>(i)) << "the list itself counts its lines";
        EXPECT_EQ(calls[i].texts.at(0), list[i].name) << "position " << i;
        EXPECT_EQ(calls[i].ints.at(0), list[i].objectType) << "position " << i;
    }
}

TEST_F(ObjectList, DatabaseMessagesHaveTheListedRecordsSignalsAndRawWidths) {
    std::vector<ListedObject> messages;
    for (const ListedObject& o : readObjectList()) {
        if (o.objectType == OBJECT_TYPE_DATABASE_MESSAGE) messages.push_back(o);
    }
    ASSERT_EQ(messages.size(), 57u);
    const auto& catalogue = dbCatalogue();
    ASSERT_EQ(catalogue.size(), messages.size());

    host->init();
    // Taken before the loop, because host->clear() there discards the recorded calls.
    const auto resolutions = host->callsTo("findObjectIndex");
    ASSERT_EQ(resolutions.size(), 169u);
    // Every raw value all ones: a field keeps as many bits as it is wide.
    host->messageRawInit = [](int32_t, uint32_t, int64_t* raw, int32_t count, int32_t* actual) {
        for (int32_t k = 0; k < count; ++k) raw[k] = -1;
        *actual = count;
        return 0;
    };
    for (size_t k = 0; k < messages.size(); ++k) {
        const ListedObject& listed = messages[k];
        const DbCatalogueEntry& bound = catalogue[k];
        SCOPED_TRACE(listed.name);
        EXPECT_EQ(bound.name, listed.name);
        // The listed position counts over all objects, so the first database message is resolution
        // 111 while k is 0. A position left at -1 turns into a huge size_t and fails the check
        // below.
        const size_t resolution = static_cast<size_t>(listed.position);
        ASSERT_LT(resolution, resolutions.size());
        EXPECT_EQ(resolutions[resolution].pointers.at(1), bound.index)
            << "the bindings use the variable Init resolves under this name";

        // The size is rounded up to whole 8-byte elements: 20 bytes would take (20 + 7) / 8 = 3
        // elements, 24 bytes.
        std::vector<uint64_t> record((bound.recordSize + 7) / 8, 0);  // aligned like the record type
        // Leaves the messageInit of this message as the one call counted below.
        host->clear();
        bound.init(record.data());
        const auto inits = host->callsTo("messageInit");
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(inits[0].ints.at(2), listed.record == "long" ? 4096 : 16) << "record " << listed.record;
        EXPECT_EQ(inits[0].ints.at(3), listed.signalCount) << "signals";
        EXPECT_EQ(static_cast<int>(listed.rawWidths.size()), listed.signalCount) << "the list's own line";

        std::vector<int> widths;
        // A message without signals or without the raw getter leaves widths empty, which must then
        // match an empty list of widths.
        if (listed.signalCount > 0 && bound.getRawSignals != nullptr) {
            std::vector<int64_t> raw(static_cast<size_t>(listed.signalCount), 0);
            bound.getRawSignals(record.data(), raw.data());
            // The number of one bits is the field's width: a 12-bit field filled from -1 reads
            // back as 0xFFF, which counts 12. A sign-extended value would count 64 whatever the
            // width.
            for (int64_t value : raw) widths.push_back(std::popcount(static_cast<uint64_t>(value)));
        }
        EXPECT_EQ(widths, listed.rawWidths) << "raw widths";
    }
}

}  // namespace
}  // namespace qvtest
