// Serial ports over our POSIX serial layer, with pseudo-terminals as the far
// end of the line: bytes both ways, timeouts, a busy device, hang-ups, the
// line settings the device gets, and no descriptor left behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/ports_platform.h"
#include "platform/testing/ports_testing.h"
#include "ports/port_state.h"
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
        EXPECT_TRUE(qorvend::platform::getCommState(
            qorvend::ports::comPortHandles[port - 1].load(std::memory_order_relaxed), &dcb));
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

TEST_F(SerialLine, AWriteThatTimesOutIsNoFailure) {
    openConfigured(5, 20);
    // Nobody reads the far end: the line's buffers fill up.
    const Bytes lots(1 << 20, 0x55);
    EXPECT_EQ(KVT_RS232Send(5, lots.data(), static_cast<uint32_t>(lots.size())), 1);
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
    // Any rate; 1.5 stop bits with 5 data bits; every parity.
    const Case cases[] = {{9600, 8, 0, 0}, {250000, 8, 2, 2}, {115200, 5, 1, 3}, {300, 7, 2, 4}, {31250, 6, 0, 1}};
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
    EXPECT_EQ(dcb.BaudRate, 31250u) << "the line settings stay";
    EXPECT_TRUE(line->deviceRtsCts());
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialLine, SettingsTheLineCannotTakeCloseThePort) {
    struct Case {
        uint32_t baud;
        uint8_t dataBits, stopBits, parity;
    };
    const Case cases[] = {
        {9600, 5, 2, 0},  // 2 stop bits with 5 data bits
        {9600, 8, 1, 0},  // 1.5 stop bits with 8
        {9600, 9, 0, 0},  {9600, 4, 0, 0}, {9600, 8, 3, 0}, {9600, 8, 0, 5}, {0, 8, 0, 0},
    };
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

}  // namespace
}  // namespace qvtest

#endif
