// Binding the host's handle and function table at Init.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "host/binding.h"
#include "qorvend/db_messages.h"
#include "qorvend/extension.h"
#include "qorvend/messages.h"
#include "qorvend/services.h"
#include "qorvend/values.h"
#include "qorvend/print.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Binding = LibraryTest;

std::atomic<int> otherOutputs{0};
// Serves two purposes: the lookup function counts only calls made with this handle, and the output
// function stores here the handle it was given.
HostHandle otherHandleSeen = nullptr;

std::atomic<int> otherLookups{0};

int32_t QORVEND_CALL otherFindObjectIndex(HostHandle handle, int32_t, const qvchar*, int32_t*) {
    if (handle == otherHandleSeen) ++otherLookups;
    return 0;
}

int32_t QORVEND_CALL otherOutputText(HostHandle handle, const qvchar*, int32_t, int32_t) {
    otherHandleSeen = handle;
    ++otherOutputs;
    return 0;
}

TEST_F(Binding, SlotSixIsNeverReadAndSpareSlotsMayBeNull) {
    HostFunctionTable table = host->table();
    table.spare0 = nullptr;
    table.spare5 = nullptr;
    table.spare11 = table.spare12 = table.spare13 = table.spare14 = table.spare15 = nullptr;
    table.spare17 = nullptr;
    // A non-null value that points at no function, so that copying the slot would be seen and
    // calling it would not pass unnoticed.
    table.spare6 = reinterpret_cast<HostSpareFn>(static_cast<uintptr_t>(0xDEADBEEF));  // garbage
    KVTLumoExtensionInit(host->handle(), &table);

    EXPECT_EQ(qorvend::host::bound.fn.spare6, nullptr) << "slot 6 was copied";
    EXPECT_EQ(qorvend::host::bound.fn.spare0, nullptr);
    EXPECT_EQ(printFormat("bound"), 5);
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"bound"}));
}

// A host that breaks its contract (no table, or null functions): every
// service the library offers returns "nothing done" instead of calling
// through a null pointer.
TEST_F(Binding, NoTableOrNullFunctionsCallNothing) {
    HostFunctionTable allNull{};
    // A missing table and a table full of nulls must behave alike.
    for (HostFunctionTable* table : {static_cast<HostFunctionTable*>(nullptr), &allNull}) {
        SCOPED_TRACE(table == nullptr ? "no table" : "all slots null");
        KVTLumoExtensionInit(host->handle(), table);
        // The result is still the 7 characters of the text, although no host receives it, so it
        // does not tell the caller that anything was printed.
        EXPECT_EQ(printFormat("unheard"), 7);
        GenericMessage message{};
        message.iNumDataBytes = 8;
        EXPECT_EQ(transmitGenericMessage(&message), 0);
        char name[32] = "x";
        EXPECT_EQ(messageNameFromId(0x123, 0, name, sizeof name), 0);
        // Starts as "x" so that the empty string checked below shows that the query cleared the
        // buffer.
        char response[HOST_TEXT_QUERY_RESPONSE_BYTES] = "x";
        EXPECT_EQ(hostTextQuery("query", response, 0), 0);
        EXPECT_STREQ(response, "");
        EXPECT_EQ(setValueDouble(0, 1.5), 0);
        EXPECT_EQ(windowPanelCommand("window", "panel"), 0);
        DB_Report_Message_varnox record{};
        DB_Report_Message_varnox_Init(&record);
        EXPECT_EQ(txSetSignalPhys(0, 0, 1.0), 0);
    }
    EXPECT_TRUE(host->outputs().empty());
}

TEST_F(Binding, EverySlotButSixIsCopiedInPlace) {
    HostFunctionTable table = host->table();
    KVTLumoExtensionInit(host->handle(), &table);
    HostFunctionTable expected = table;
    expected.spare6 = nullptr;
    // Compares the tables byte by byte, so the spare slots count too and a function copied into a
    // neighbouring slot would show.
    EXPECT_EQ(std::memcmp(&qorvend::host::bound.fn, &expected, sizeof expected), 0);
    EXPECT_EQ(qorvend::host::bound.handle, host->handle());
}

TEST_F(Binding, TheTableIsNotKeptAfterInit) {
    {
        HostFunctionTable table = host->table();
        KVTLumoExtensionInit(host->handle(), &table);
        // If the library had kept a pointer to the table instead of a copy, the print below would
        // find a null function and the host would hear nothing.
        std::memset(&table, 0, sizeof table);  // the host reuses its memory
    }
    printFormat("still bound");
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"still bound"}));
}

TEST_F(Binding, ASecondInitReplacesTheHandleAndEveryFunction) {
    HostFunctionTable table = host->table();
    table.outputText = otherOutputText;
    table.findObjectIndex = otherFindObjectIndex;
    const auto otherHandle = reinterpret_cast<HostHandle>(static_cast<uintptr_t>(0x0BADCAFE));
    otherOutputs = 0;
    otherLookups = 0;
    // Has to be set before Init, because the lookups happen during Init and are counted only if
    // their handle matches.
    otherHandleSeen = otherHandle;
    KVTLumoExtensionInit(otherHandle, &table);
    EXPECT_EQ(otherLookups.load(), 169) << "Init resolves the directory through the new table and handle";
    // Cleared so that the value checked below can only come from the output call.
    otherHandleSeen = nullptr;
    printFormat("to the new host");
    EXPECT_EQ(otherOutputs.load(), 1);
    EXPECT_EQ(otherHandleSeen, otherHandle);
    EXPECT_TRUE(host->outputs().empty());

    // Without this, the library would stay bound to the other handle and functions, and the print
    // below would not reach the fake.
    host->init();  // back to the fake for the fixture's checks
    printFormat("back");
    EXPECT_EQ(host->outputs(), (std::vector<std::string>{"back"}));
}

TEST(Index16, KeepsTheLow16BitsZeroExtended) {
    using qorvend::host::index16;
    static_assert(index16(0) == 0);
    EXPECT_EQ(index16(0x0001FFFF), 0xFFFFu);
    EXPECT_EQ(index16(0x12345678), 0x5678u);
    // The result is zero-extended: -1 becomes 65535, not 0xFFFFFFFF.
    EXPECT_EQ(index16(-1), 0xFFFFu);
    EXPECT_EQ(index16(42), 42u);
}

}  // namespace
}  // namespace qvtest
