// Serial ports over our POSIX serial layer, with pseudo-terminals as the far
// end of the line: bytes both ways, timeouts, a busy device, hang-ups, the
// line settings the device gets, and no descriptor left behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/ports_platform.h"
#include "platform/testing/ports_testing.h"
#include "ports/port_state.h"
#include "qorvend/extension.h"
#include "qorvend/ports.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using qorvend::platform::testing::PseudoTerminal;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string failure(const char* what, int code) {
    const qorvend::platform::SystemErrorText text(static_cast<uint32_t>(code));
    return std::string(what) + " failed with error " + std::to_string(code) + ": " + toUtf8(text.text()) + "\n";
}

// Waits (up to 10 s) until `condition` holds.
template <class Condition>
bool waitUntil(Condition condition) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// COM5 is a pseudo-terminal whose far end the test plays.
class SerialLine : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        closeAllPorts();
        descriptorsBefore = qorvend::platform::testing::openDescriptorCount();
        comDir = fs::temp_directory_path() / ("qorvend-com-" + std::to_string(std::random_device{}()));
        fs::create_directories(comDir);
        ASSERT_TRUE(qorvend::platform::setEnvironment("QORVEND_COM_DIR", comDir.c_str()));
        line = std::make_unique<PseudoTerminal>();
        ASSERT_TRUE(line->ok());
        link("COM5");
        host->clear();
    }
    void TearDown() override {
        closeAllPorts();
        line.reset();
        qorvend::platform::setEnvironment("QORVEND_COM_DIR", nullptr);
        std::error_code ignored;
        fs::remove_all(comDir, ignored);
        EXPECT_EQ(qorvend::platform::testing::openDescriptorCount(), descriptorsBefore) << "a descriptor was leaked";
        LibraryTest::TearDown();
    }

    void link(const char* name) { fs::create_symlink(line->devicePath, comDir / name); }

    void openConfigured(uint32_t port, uint32_t timeoutMs) {
        ASSERT_EQ(KVT_RS232Open(port), 1);
        ASSERT_EQ(KVT_RS232ConfigTimeout(port, 115200, 8, 0, 0, timeoutMs), 1);
    }

    // The settings the platform holds for an open port.
    qorvend::platform::DCB settingsOf(uint32_t port) {
        qorvend::platform::DCB dcb{};
        EXPECT_TRUE(qorvend::platform::getCommState(qorvend::ports::comPortHandle(port), &dcb));
        return dcb;
    }

    void expectNotOpen(uint32_t port) {
        host->clear();
        EXPECT_EQ(RS232SendByte(port, 0), 0);
        EXPECT_EQ(host->output(), "KVT_RS232Send port number " + std::to_string(port) + " was not opened\n");
        host->clear();
    }

    size_t descriptorsBefore = 0;
    fs::path comDir;
    std::unique_ptr<PseudoTerminal> line;
};

const Bytes awkwardBytes = {0x00, 0xFF, '\r', '\n', 0x11, 0x13, 0x03, 0x04, 0x7F, 0x1A, 'A'};

TEST_F(SerialLine, BytesPassUnchangedBothWays) {
    openConfigured(5, 1000);
    EXPECT_EQ(KVT_RS232Send(5, awkwardBytes.data(), static_cast<uint32_t>(awkwardBytes.size())), 1);
    EXPECT_EQ(RS232SendByte(5, 0x141), 1);
    Bytes arrived(awkwardBytes.size() + 1);
    EXPECT_EQ(line->receive(arrived.data(), arrived.size(), 5000), arrived.size());
    Bytes expected = awkwardBytes;
    expected.push_back(0x41);
    EXPECT_EQ(arrived, expected);

    // Exactly count bytes: no 0 byte is written behind them.
    ASSERT_TRUE(line->send(awkwardBytes.data(), awkwardBytes.size()));
    Bytes buffer(awkwardBytes.size() + 2, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(5, buffer.data(), static_cast<uint32_t>(awkwardBytes.size())), 1);
    Bytes received = awkwardBytes;
    received.insert(received.end(), {0xAA, 0xAA});
    EXPECT_EQ(buffer, received);
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialLine, AReceiveThatTimesOutEndsWhatArrivedWithA0Byte) {
    openConfigured(5, 50);
    Bytes buffer(8, 0xAA);
    const auto start = Clock::now();
    EXPECT_EQ(KVT_RS232Receive(5, buffer.data(), 6), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50)) << "a read waits for its timeout";
    EXPECT_EQ(buffer, (Bytes{0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));

    const Bytes some = {0xFF, 0x00, '\n'};
    ASSERT_TRUE(line->send(some.data(), some.size()));
    ASSERT_TRUE(waitUntil([&] { return line->unreadAtDevice() == 3; }));
    buffer.assign(8, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(5, buffer.data(), 6), 1);
    EXPECT_EQ(buffer, (Bytes{0xFF, 0x00, '\n', 0, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialLine, AWriteThatTimesOutFailsAndSaysHowMuchWentOut) {
    openConfigured(5, 20);
    // Nobody reads the far end: the line's buffers fill up.
    const Bytes lots(1 << 20, 0x55);
    EXPECT_EQ(KVT_RS232Send(5, lots.data(), static_cast<uint32_t>(lots.size())), 0);
    std::smatch match;
    const std::string out = host->output();
    ASSERT_TRUE(std::regex_match(out, match, std::regex("KVT_RS232Send port number 5 sent ([0-9]+) of 1048576 bytes\n")))
        << out;
    const unsigned long sent = std::stoul(match[1]);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, lots.size());
    Bytes arrived(sent + 1);
    EXPECT_EQ(line->receive(arrived.data(), arrived.size(), 200), sent) << "as many as the message says";

    // With the far end reading again the port works on: it stayed open.
    host->clear();
    EXPECT_EQ(RS232SendByte(5, 'z'), 1);
    uint8_t byte = 0;
    EXPECT_EQ(line->receive(&byte, 1, 5000), 1u);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialLine, ADeviceInUseIsBusyAndAPortOpenedTwiceIsReleased) {
    link("COM6");  // the same device under a second number
    ASSERT_EQ(KVT_RS232Open(5), 1);
    EXPECT_EQ(KVT_RS232Open(6), 0);
    EXPECT_EQ(host->output(), failure("KVT_RS232Open", EACCES));
    expectNotOpen(6);
    EXPECT_EQ(RS232SendByte(5, 'x'), 1) << "the holder keeps the device";
    uint8_t byte = 0;
    EXPECT_EQ(line->receive(&byte, 1, 5000), 1u);
    EXPECT_EQ(byte, 'x');

    // Open of an open port: busy, and the handle the entry held is closed.
    EXPECT_EQ(KVT_RS232Open(5), 0);
    EXPECT_EQ(host->output(), failure("KVT_RS232Open", EACCES));
    expectNotOpen(5);
    EXPECT_EQ(KVT_RS232Open(6), 1) << "the device is free again";
}

TEST_F(SerialLine, APortWithoutADeviceDoesNotOpen) {
    EXPECT_EQ(KVT_RS232Open(7), 0);
    EXPECT_EQ(host->output(), failure("KVT_RS232Open", ENOENT));
    expectNotOpen(7);
}

TEST_F(SerialLine, LineSettingsReachTheDevice) {
    struct Case {
        uint32_t baud;
        uint8_t dataBits, stopBits, parity;
    };
    // Any rate (where the system takes any: else standard ones in their
    // place); 1.5 stop bits with 5 data bits; every parity.
    const bool anyRate = line->takesAnyRate();
    const uint32_t odd = anyRate ? 250000 : 230400;
    const uint32_t last = anyRate ? 31250 : 38400;
    const Case cases[] = {{9600, 8, 0, 0}, {odd, 8, 2, 2}, {115200, 5, 1, 3}, {300, 7, 2, 4}, {last, 6, 0, 1}};
    ASSERT_EQ(KVT_RS232Open(5), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(KVT_RS232Config(5, c.baud, c.dataBits, c.stopBits, c.parity), 1);
        const auto dcb = settingsOf(5);
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.ByteSize, c.dataBits);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(line->deviceSpeed(), c.baud);
    }
    EXPECT_FALSE(line->deviceRtsCts());

    EXPECT_EQ(KVT_RS232SetHandshake(5, 0, 100, 200, 0x11, 0x13), 1);
    EXPECT_EQ(settingsOf(5).fRtsControl, qorvend::platform::rtsControlEnable);
    EXPECT_FALSE(line->deviceRtsCts());
    EXPECT_EQ(KVT_RS232SetHandshake(5, 128, 100, 200, 0x11, 0x13), 1);
    const auto dcb = settingsOf(5);
    EXPECT_EQ(dcb.fRtsControl, qorvend::platform::rtsControlHandshake);
    EXPECT_EQ(dcb.XonLim, 100);
    EXPECT_EQ(dcb.XoffLim, 200);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    EXPECT_EQ(dcb.BaudRate, last) << "the line settings stay";
    EXPECT_TRUE(line->deviceRtsCts());
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialLine, SettingsTheLineCannotTakeCloseThePort) {
    struct Case {
        uint32_t baud;
        uint8_t dataBits, stopBits, parity;
    };
    std::vector<Case> cases = {
        {9600, 5, 2, 0},  // 2 stop bits with 5 data bits
        {9600, 8, 1, 0},  // 1.5 stop bits with 8
        {9600, 9, 0, 0},  {9600, 4, 0, 0}, {9600, 8, 3, 0}, {9600, 8, 0, 5}, {0, 8, 0, 0},
    };
    // Without termios2 only the standard rates exist.
    if (!line->takesAnyRate()) cases.push_back({250000, 8, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(c.dataBits) + " " + std::to_string(c.stopBits) +
                     " " + std::to_string(c.parity));
        host->clear();
        ASSERT_EQ(KVT_RS232Open(5), 1);
        EXPECT_EQ(KVT_RS232ConfigTimeout(5, c.baud, c.dataBits, c.stopBits, c.parity, 100), 0);
        EXPECT_EQ(host->output(), failure("KVT_RS232Config", EINVAL));
        expectNotOpen(5);
    }
    // XON equal to XOFF is refused too.
    ASSERT_EQ(KVT_RS232Open(5), 1);
    EXPECT_EQ(KVT_RS232SetHandshake(5, 128, 1, 2, 0x11, 0x11), 0);
    EXPECT_EQ(host->output(), failure("RS232SetHandshake", EINVAL));
    expectNotOpen(5);
}

// The ports close at the stop even when the application's onStopped throws.
TEST_F(SerialLine, AnExceptionFromOnStoppedStillClosesThePorts) {
    openConfigured(5, 100);
    hooks().action = [](const std::string& hook) {
        if (hook == "onStopped") throw std::runtime_error("application fault");
    };
    EXPECT_NO_THROW(KVTLumoExtensionStopped());
    EXPECT_EQ(host->output(), "onStopped ended with an exception\n");
    expectNotOpen(5);
}

TEST_F(SerialLine, AHangUpEndsAReadAtOnce) {
    openConfigured(5, 60000);
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line->hangUp();
    });
    Bytes buffer(4, 0xAA);
    // Without the hang-up the read would wait out its minute and succeed.
    EXPECT_EQ(KVT_RS232Receive(5, buffer.data(), 4), 0);
    farEnd.join();
    EXPECT_EQ(host->output(), failure("KVT_RS232Receive", EIO));
    EXPECT_EQ(buffer, Bytes(4, 0xAA));
    host->clear();
    EXPECT_EQ(KVT_RS232Close(5), 1) << "a failed read leaves the port open";
}

TEST_F(SerialLine, AHangUpAfterSomeBytesEndsTheReadWithThem) {
    openConfigured(5, 60000);
    const Bytes some = {7, 8};
    ASSERT_TRUE(line->send(some.data(), some.size()));
    ASSERT_TRUE(waitUntil([&] { return line->unreadAtDevice() == 2; }));
    // The far end hangs up once the port has taken the two bytes.
    std::thread farEnd([&] {
        waitUntil([&] { return line->unreadAtDevice() == 0; });
        line->hangUp();
    });
    Bytes buffer(6, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(5, buffer.data(), 5), 1);
    farEnd.join();
    EXPECT_EQ(buffer, (Bytes{7, 8, 0, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialLine, AHangUpEndsAWriteAtOnce) {
    openConfigured(5, 60000);
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        line->hangUp();
    });
    // More than the line buffers: the write waits for the far end.
    const Bytes lots(1 << 20, 0x55);
    EXPECT_EQ(KVT_RS232Send(5, lots.data(), static_cast<uint32_t>(lots.size())), 0);
    farEnd.join();
    EXPECT_EQ(host->output(), failure("KVT_RS232Send", EIO));
    host->clear();
    EXPECT_EQ(KVT_RS232Close(5), 1) << "a failed write leaves the port open";
}

TEST_F(SerialLine, CloseAllPortsReleasesTheDevicesForTheNextMeasurement) {
    link("COM255");
    PseudoTerminal second;
    ASSERT_TRUE(second.ok());
    fs::create_symlink(second.devicePath, comDir / "COM1");
    ASSERT_EQ(KVT_RS232Open(5), 1);
    ASSERT_EQ(KVT_RS232Open(1), 1);
    EXPECT_EQ(KVT_RS232Open(255), 0) << "COM255 is the device of COM5";
    host->clear();
    closeAllPorts();
    closeAllPorts();
    EXPECT_EQ(host->output(), "");
    for (const uint32_t port : {1u, 5u}) expectNotOpen(port);
    EXPECT_EQ(KVT_RS232Open(255), 1);
    EXPECT_EQ(KVT_RS232Open(1), 1);
    closeAllPorts();
}

// The lines of the host's output, sorted: threads print in any order.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end + 1 - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A call waiting on the line while another thread closes the port: the call
// fails at once (the port object, its descriptor and its memory stay valid
// until it has left), the closer does not wait for the call's timeout, and
// nothing stays open.
TEST_F(SerialLine, ClosingAPortEndsACallWaitingOnItPromptly) {
    struct User {
        const char* name;
        const char* what;
        // Wakes the line after the close, as the far end would: without the
        // wake-up the call would work on with what it had before the close.
        std::function<void(PseudoTerminal&)> stirLine;
    };
    const User users[] = {
        {"receive", "KVT_RS232Receive", [](PseudoTerminal& far) { far.send("x", 1); }},
        {"send", "KVT_RS232Send",
         [](PseudoTerminal& far) {
             Bytes drained(1 << 16);
             far.receive(drained.data(), drained.size(), 50);
         }},
    };
    struct Closer {
        const char* name;
        std::function<void()> close;
        std::vector<std::string> output;  // what the closer prints
    };
    const Closer closers[] = {
        {"KVT_RS232Close", [] { EXPECT_EQ(KVT_RS232Close(5), 1); }, {}},
        {"closeAllPorts", [] { closeAllPorts(); }, {}},
        // A second open finds the device busy and releases the port.
        {"KVT_RS232Open", [] { EXPECT_EQ(KVT_RS232Open(5), 0); }, {failure("KVT_RS232Open", EACCES)}},
    };
    const Bytes lots(1 << 20, 0x55);  // more than the line buffers
    for (const auto& user : users) {
        for (const auto& closer : closers) {
            SCOPED_TRACE(std::string(user.name) + ", " + closer.name);
            // A fresh line: nothing left over from the case before.
            line = std::make_unique<PseudoTerminal>();
            ASSERT_TRUE(line->ok());
            fs::remove(comDir / "COM5");
            link("COM5");
            openConfigured(5, 5000);
            host->clear();

            std::atomic<int> threadId{0};
            int32_t result = -1;
            Clock::time_point ended;
            std::thread caller([&] {
                threadId = qorvend::platform::testing::currentThreadId();
                Bytes buffer(8, 0xAA);
                result = std::string(user.name) == "receive"
                             ? KVT_RS232Receive(5, buffer.data(), 4)
                             : KVT_RS232Send(5, lots.data(), static_cast<uint32_t>(lots.size()));
                ended = Clock::now();
            });
            const bool waiting = waitUntil([&] {
                return threadId != 0 && qorvend::platform::testing::threadWaitsInPoll(threadId);
            });
            const auto closing = Clock::now();
            if (waiting) closer.close();
            const auto closed = Clock::now();
            user.stirLine(*line);
            caller.join();
            ASSERT_TRUE(waiting) << "the call never waited on the line";

            EXPECT_EQ(result, 0);
            EXPECT_LT(ended - closing, std::chrono::seconds(2)) << "the call waited for its timeout";
            EXPECT_LT(closed - closing, std::chrono::seconds(2)) << "the close waited for the call's timeout";
            std::vector<std::string> expected = closer.output;
            expected.push_back(failure(user.what, ECANCELED));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(sortedLines(host->output()), expected);
            expectNotOpen(5);
            ASSERT_EQ(KVT_RS232Open(5), 1) << "the device was released";
            ASSERT_EQ(KVT_RS232Close(5), 1);
        }
    }
}

// Calls on a port from several threads while another opens, configures and
// closes it over and over: every call ends with 1 or with one of the
// messages below, and the sanitizers see no fault and no race.
TEST_F(SerialLine, CallsRacingWithOpenAndCloseStaySafe) {
    std::atomic<bool> done{false};
    // The far end answers every byte it gets.
    std::thread farEnd([&] {
        uint8_t bytes[64];
        while (!done) {
            const size_t n = line->receive(bytes, sizeof bytes, 5);
            if (n > 0) line->send(bytes, n);
        }
    });
    const auto userLoop = [&](int seed) {
        uint8_t buffer[8];
        const uint8_t data[3] = {1, 2, 3};
        for (int i = seed; !done; ++i) {
            int32_t result = -1;
            switch (i % 5) {
                case 0: result = KVT_RS232Send(5, data, sizeof data); break;
                case 1: result = KVT_RS232Receive(5, buffer, 3); break;
                case 2: result = KVT_RS232ConfigTimeout(5, 9600, 8, 0, 0, 20); break;
                case 3: result = KVT_RS232SetHandshake(5, 0, 1, 2, 0x11, 0x13); break;
                default: result = RS232SendByte(5, i); break;
            }
            EXPECT_TRUE(result == 0 || result == 1) << result;
        }
    };
    std::thread user1(userLoop, 0);
    std::thread user2(userLoop, 2);
    for (int round = 0; round < 150; ++round) {
        if (KVT_RS232Open(5) == 1) {
            KVT_RS232ConfigTimeout(5, 115200, 8, 0, 0, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        }
        if (round % 2 == 0) {
            KVT_RS232Close(5);
        } else {
            closeAllPorts();
        }
    }
    done = true;
    user1.join();
    user2.join();
    farEnd.join();

    // A close waits for the calls inside at most the configured timeout; a
    // call that the scheduler kept from leaving by then closes the device
    // itself, and until it does the device is busy for the next open.
    const std::regex allowed(
        "KVT_RS232(Send|Receive|Config|SetHandshake|Close) port number 5 was not opened\n"
        "|KVT_RS232(Send|Receive) failed with error " + std::to_string(ECANCELED) + ": [^\n]*\n"
        "|KVT_RS232Send port number 5 sent [0-9]+ of [0-9]+ bytes\n"
        "|KVT_RS232Open failed with error " + std::to_string(EACCES) + ": [^\n]*\n");
    for (const std::string& text : sortedLines(host->output())) {
        EXPECT_TRUE(std::regex_match(text, allowed)) << text;
    }
    expectNotOpen(5);
}

}  // namespace
}  // namespace qvtest

#endif
