// Misuse of the serial port functions: port numbers outside 1 to 255 and ports
// that are not open give the function's message and 0, and change nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/platform.h"
#include "qorvend/ports.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// On POSIX the ports map to an empty folder: a valid port that is opened
// finds no device, and no real serial device is ever touched.
class PortMisuse : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Ports are shared by the whole process, so one left open by an earlier test would change
        // the "not opened" results.
        closeAllPorts();
#if !defined(_WIN32)
        // The random suffix keeps test processes that run side by side from sharing, and removing,
        // the same folder.
        comDir = fs::temp_directory_path() / ("qorvend-misuse-" + std::to_string(std::random_device{}()));
        fs::create_directories(comDir);
        // Fatal on purpose: when SetUp fails this way, GoogleTest skips the test body, so no port
        // is opened without the mapping in place.
        ASSERT_TRUE(qorvend::platform::setEnvironment("QORVEND_COM_DIR", comDir.c_str()));
#endif
        // Drops whatever the setup produced, so a test sees just the calls and output it causes
        // itself.
        host->clear();
    }
    void TearDown() override {
        // Comes first, while the folder and the host still exist.
        closeAllPorts();
#if !defined(_WIN32)
        qorvend::platform::setEnvironment("QORVEND_COM_DIR", nullptr);
        // Selects the overload of remove_all that reports errors instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(comDir, ignored);
#endif
        LibraryTest::TearDown();
    }

    // Stays empty on Windows, where no folder is mapped.
    fs::path comDir;
};

struct PortFunction {
    const char* name;
    // Reduces every function to its port number. The lambda fixes the other arguments, so the
    // number is all that varies between calls.
    std::function<int32_t(uint32_t port)> call;
    // Often names another function than the one called: RS232SendBuffer and RS232SendByte report
    // as KVT_RS232Send, and KVT_RS232Config reports a bad number as KVT_RS232ConfigTimeout.
    const char* invalidMessage;    // with the number where %d stands
    // Null for Open, for which a port that is not open is the normal case.
    const char* notOpenedMessage;
};

// Replaces the first %d. The message must contain one: otherwise find returns npos and replace
// throws std::out_of_range.
std::string fill(const char* message, const std::string& number) {
    std::string text(message);
    return text.replace(text.find("%d"), 2, number);
}

// Ports with an invalid number are not open either, so both messages could apply to them.
// Expecting the invalid-number message there is what proves that the number is checked first.
TEST_F(PortMisuse, EveryFunctionChecksTheNumberThenTheState) {
    // Filled with a known pattern and shared by reference with the Send and Receive rows, so a
    // write by any of them remains visible at the end.
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const PortFunction functions[] = {
        {"Close", [](uint32_t p) { return KVT_RS232Close(p); },
         "KVT_RS232Close was passed an invalid port number: %d\n", "KVT_RS232Close port number %d was not opened\n"},
        {"ConfigTimeout", [](uint32_t p) { return KVT_RS232ConfigTimeout(p, 9600, 8, 0, 0, 100); },
         "KVT_RS232ConfigTimeout was passed an invalid port number: %d\n",
         "KVT_RS232Config port number %d was not opened\n"},
        {"Config", [](uint32_t p) { return KVT_RS232Config(p, 9600, 8, 0, 0); },
         "KVT_RS232ConfigTimeout was passed an invalid port number: %d\n",
         "KVT_RS232Config port number %d was not opened\n"},
        {"SetHandshake", [](uint32_t p) { return KVT_RS232SetHandshake(p, 128, 1, 2, 0x11, 0x13); },
         "KVT_RS232SetHandshake was passed an invalid port number: %d\n",
         "KVT_RS232SetHandshake port number %d was not opened\n"},
        {"Send", [&](uint32_t p) { return KVT_RS232Send(p, buffer, 4); },
         "KVT_RS232Send was passed an invalid port number: %d\n", "KVT_RS232Send port number %d was not opened\n"},
        {"SendBuffer", [&](uint32_t p) { return RS232SendBuffer(p, buffer, 4); },
         "KVT_RS232Send was passed an invalid port number: %d\n", "KVT_RS232Send port number %d was not opened\n"},
        {"SendByte", [](uint32_t p) { return RS232SendByte(p, 0x41); },
         "KVT_RS232Send was passed an invalid port number: %d\n", "KVT_RS232Send port number %d was not opened\n"},
        {"Receive", [&](uint32_t p) { return KVT_RS232Receive(p, buffer, 4); },
         "KVT_RS232Receive was passed an invalid port number: %d\n",
         "KVT_RS232Receive port number %d was not opened\n"},
        {"Open", [](uint32_t p) { return KVT_RS232Open(p); },
         "KVT_RS232Open was passed an invalid port number: %d\n", nullptr},
    };
    struct Port {
        uint32_t number;
        // The number as the message shows it, read as a signed 32-bit value: 0x80000001 is
        // -2147483648 + 1 = -2147483647.
        const char* printed;
        bool valid;
    };
    // The check is unsigned; the message prints the number signed.
    const Port ports[] = {{0, "0", false},   {1, "1", true},       {255, "255", true},
                          {256, "256", false}, {0xFFFFFFFFu, "-1", false}, {0x80000001u, "-2147483647", false}};
    for (const auto& f : functions) {
        for (const auto& port : ports) {
            if (port.valid && f.notOpenedMessage == nullptr) continue;  // Open of a valid port opens it
            SCOPED_TRACE(std::string(f.name) + " " + port.printed);
            // Without this the output of earlier calls would still be there, and the exact
            // comparison below would fail.
            host->clear();
            EXPECT_EQ(f.call(port.number), 0);
            EXPECT_EQ(host->output(), fill(port.valid ? f.notOpenedMessage : f.invalidMessage, port.printed));
        }
    }
    EXPECT_EQ(std::string(buffer, buffer + 4), std::string(4, '\xAA')) << "Receive wrote nothing";
}

TEST_F(PortMisuse, CloseAllPortsWithNothingOpenPrintsNothing) {
    closeAllPorts();
    closeAllPorts();
    // Counts calls to the host rather than printed text, so even a call that prints nothing would
    // fail. The second closeAllPorts shows that repeating it is harmless.
    EXPECT_EQ(host->calls().size(), 0u);
}

#if !defined(_WIN32)
TEST_F(PortMisuse, OpeningAPortWithoutADeviceReportsTheSystemErrorAndLeavesItNotOpen) {
    // The expected wording is taken from the system at run time, as the text for ENOENT differs
    // between systems.
    const qorvend::platform::SystemErrorText text(ENOENT);
    // The two ends of the valid range.
    for (const uint32_t port : {1u, 255u}) {
        SCOPED_TRACE(port);
        host->clear();
        EXPECT_EQ(KVT_RS232Open(port), 0);
        EXPECT_EQ(host->output(), "KVT_RS232Open failed with error " + std::to_string(ENOENT) + ": " +
                                      toUtf8(text.text()) + "\n");
        host->clear();
        // Closing is used to look at the state: a failed open that still marked the port as open
        // would not give the "not opened" message here.
        EXPECT_EQ(KVT_RS232Close(port), 0);
        EXPECT_EQ(host->output(), "KVT_RS232Close port number " + std::to_string(port) + " was not opened\n");
    }
}
#endif

}  // namespace
}  // namespace qvtest
