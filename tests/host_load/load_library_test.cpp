// A host program's view: load the product library binary, find the twelve
// entry points by name and run a measurement through them with a fake host.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "qorvend/extension.h"
#include "support/fake_host.h"
#include "support/samples_file.h"

namespace qvtest {
namespace {

namespace platform = qorvend::platform;

// The entry points as the host finds them: by name, and on Windows by ordinal.
struct EntryPoint {
    const char* name;
    uint16_t ordinal;
};
const EntryPoint kEntryPoints[] = {
    {"KVTLumoExtensionInit", 1},        {"KVTLumoExtensionProcessMs", 2},  {"KVTLumoExtensionBeforeStarted", 3},
    {"KVTLumoExtensionStarted", 4},     {"KVTLumoExtensionStopped", 5},    {"KVTLumoExtensionKeyPress", 6},
    {"KVTLumoExtensionMain", 7},        {"KVTLumoExtensionErrorFrame", 8}, {"KVTLumoExtensionErrorState", 9},
    {"KVTLumoExtensionEveryMessage", 10}, {"KVTLumoAPIVersionCheck", 11},  {"KVTLumoExtensionProcessGUI", 12},
};

// Loads the library for each test and frees it afterwards. The test that runs before Init relies
// on this: it needs a library that no earlier test has bound to a host.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = platform::loadLibrary(QORVEND_LIBRARY_PATH);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use library_
        // unchecked. TearDown still runs then, hence its null check.
        ASSERT_NE(library_, nullptr) << "cannot load " << QORVEND_LIBRARY_PATH;
    }
    void TearDown() override {
        if (library_ != nullptr) {
            EXPECT_TRUE(platform::freeLibrary(library_));
        }
    }

    // Fn must repeat the entry point's exact signature and QORVEND_CALL, since the cast hides any
    // mismatch from the compiler. A name that is not exported gives a null pointer, which the
    // callers here would call.
    template <class Fn>
    Fn entry(const char* name) {
        return reinterpret_cast<Fn>(platform::findSymbol(library_, name));
    }

    platform::LibraryHandle library_ = nullptr;
};

TEST_F(LoadedLibrary, ExportsEveryEntryPointByNameAndOrdinal) {
    for (const auto& entry : kEntryPoints) {
        void* byName = platform::findSymbol(library_, entry.name);
        EXPECT_NE(byName, nullptr) << entry.name;
#if defined(_WIN32)
        // Both lookups must lead to the same function, so renumbering an export fails here even
        // when its name still resolves.
        EXPECT_EQ(platform::findSymbolByOrdinal(library_, entry.ordinal), byName) << entry.name;
#endif
    }
    // The toolbox stays inside the library.
    EXPECT_EQ(platform::findSymbol(library_, "printFormat"), nullptr);
    EXPECT_EQ(platform::findSymbol(library_, "onMain"), nullptr);
}

// A host that drives the library before Init: the entry points, the CSV
// replay's Main included, run without calling through a null host function,
// and Init binds as usual afterwards.
TEST_F(LoadedLibrary, EntryPointsBeforeInitCallNoHostFunction) {
    // One row gives Main something to replay while no host is bound.
    SamplesFile samples;
    samples.write("10,20,30\n");
    EXPECT_EQ(entry<int32_t(QORVEND_CALL*)()>("KVTLumoExtensionBeforeStarted")(), 1);
    entry<void(QORVEND_CALL*)()>("KVTLumoExtensionStarted")();
    entry<void(QORVEND_CALL*)(uint32_t)>("KVTLumoExtensionMain")(0);
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    using EveryMessage = void(QORVEND_CALL*)(int32_t, uint32_t, int64_t, int32_t, int32_t, int32_t, unsigned char*);
    entry<EveryMessage>("KVTLumoExtensionEveryMessage")(0, 0x123, 0, 0, 8, 0, data);
    // The same call with a null data pointer while the 8 stays: the entry point has to return
    // without reading the bytes.
    entry<EveryMessage>("KVTLumoExtensionEveryMessage")(0, 0x123, 0, 0, 8, 0, nullptr);
    entry<void(QORVEND_CALL*)(uint32_t)>("KVTLumoExtensionProcessMs")(1);
    entry<void(QORVEND_CALL*)(uint32_t, uint32_t)>("KVTLumoExtensionKeyPress")('a', 0);
    entry<void(QORVEND_CALL*)()>("KVTLumoExtensionStopped")();

    FakeHost host;
    HostFunctionTable table = host.table();
    entry<void(QORVEND_CALL*)(HostHandle, HostFunctionTable*)>("KVTLumoExtensionInit")(host.handle(), &table);
    // One lookup for each name the library asks for during Init. Adding or removing bound names
    // changes this number, here and in the replay test.
    EXPECT_EQ(host.callsTo("findObjectIndex").size(), 169u);
    EXPECT_EQ(host.wrongHandleCalls(), 0);
}

TEST_F(LoadedLibrary, RunsTheCsvReplayThroughItsEntryPoints) {
    SamplesFile samples;
    samples.write("10,20,30,40,50,60\n1,2\n");

    FakeHost host;
    // Set before Init, which does the lookups. Only this transmit message gets an index; for other
    // names the index is left as the library passed it.
    host.findObjectIndex = [](int32_t type, const qvchar* name, int32_t* index) {
        if (type == OBJECT_TYPE_TRANSMIT_MESSAGE && toUtf8(name) == "TX_data123_HS_CAN") *index = 0x20001;
        return 0;
    };
    host.messageInit = [](int32_t, uint32_t, unsigned char*, int32_t* network, int32_t* numDataBytes, int32_t,
                          unsigned char*, uint32_t* id, int32_t*, unsigned char* data, double*, int32_t, int32_t*,
                          int64_t*, int32_t*) {
        *network = 0;
        *numDataBytes = 8;
        *id = 0x123;
        // Clears 16 bytes although the message uses 8, so the caller's buffer must hold at least
        // 16. The zeros show up again in the transmitted bytes that no sample fills.
        for (int i = 0; i < 16; ++i) data[i] = 0;
        return 0;
    };

    // Starts at zero so that 2 and 1 can only come from the call, which is made before Init and so
    // needs no host.
    int32_t version[2] = {0, 0};
    entry<void(QORVEND_CALL*)(int32_t*, int32_t*)>("KVTLumoAPIVersionCheck")(&version[0], &version[1]);
    EXPECT_EQ(version[0], 2);
    EXPECT_EQ(version[1], 1);

    HostFunctionTable table = host.table();
    entry<void(QORVEND_CALL*)(HostHandle, HostFunctionTable*)>("KVTLumoExtensionInit")(host.handle(), &table);
    EXPECT_EQ(host.callsTo("findObjectIndex").size(), 169u);
    EXPECT_EQ(entry<int32_t(QORVEND_CALL*)()>("KVTLumoExtensionBeforeStarted")(), 1);
    entry<void(QORVEND_CALL*)()>("KVTLumoExtensionStarted")();
    // Main has to return by itself once the rows are used up: Stopped is called on this same
    // thread only afterwards, so a Main that waited for it would hang the test.
    entry<void(QORVEND_CALL*)(uint32_t)>("KVTLumoExtensionMain")(0);
    entry<void(QORVEND_CALL*)()>("KVTLumoExtensionStopped")();

    // The first three values of a row print with "b1=", later ones plain. The six-value row ends
    // in a newline, the two-value row does not.
    EXPECT_EQ(host.output(), "b1=10, b1=20, b1=30, 40, 50, 60 \nb1=1, b1=2, ");
    const auto transmits = host.callsTo("transmitFromSignals");
    ASSERT_EQ(transmits.size(), 2u);
    // The leading 2 and 1 match the upper and lower 16 bits of the index 0x20001, and the 8
    // matches the length messageInit gave.
    EXPECT_EQ(transmits[0].ints, (std::vector<int64_t>{2, 1, 8, 0, 0}));
    EXPECT_EQ(transmits[0].bytes, (std::vector<uint8_t>{0, 10, 20, 30, 0, 0, 0, 0}));
    // The message keeps its bytes between rows: 1 and 2 replace 10 and 20, while byte 3 still
    // holds the 30 of the first row.
    EXPECT_EQ(transmits[1].bytes, (std::vector<uint8_t>{0, 1, 2, 30, 0, 0, 0, 0}));
    EXPECT_EQ(host.wrongHandleCalls(), 0);
}

}  // namespace
}  // namespace qvtest
