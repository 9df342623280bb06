// Serial ports through the real Win32 calls: under Wine, COM7 is a
// pseudo-terminal whose far end (serial_far_end.py) echoes every byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ports_platform.h"
#include "ports/port_state.h"
#include "qorvend/ports.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

const std::string cancelled = "failed with error " + std::to_string(qorvend::platform::errorCancelled) + ": ";

class WineSerial : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        closeAllPorts();
        readOffEchoes();
    }
    // The far end echoes every byte, and the pseudo-terminal keeps what no
    // test read back (the racing test sends without reading) for whichever
    // test opens COM7 next: each test starts on a quiet line. A receive that
    // times out on an empty line leaves a 0 byte first; one that got some of
    // the stale bytes (never 0 ones) leaves one of them.
    void readOffEchoes() {
        if (KVT_RS232Open(7) != 1 || KVT_RS232ConfigTimeout(7, 115200, 8, 0, 0, 50) != 1) {
            closeAllPorts();
            host->clear();
            return;  // the tests say why COM7 does not open
        }
        Bytes buffer(256);
        for (int i = 0; i < 10000; ++i) {
            buffer[0] = 0;
            if (KVT_RS232Receive(7, buffer.data(), static_cast<uint32_t>(buffer.size())) != 1 || buffer[0] == 0) break;
        }
        closeAllPorts();
        host->clear();
    }
    void TearDown() override {
        closeAllPorts();
        LibraryTest::TearDown();
    }
};

TEST_F(WineSerial, BytesComeBackUnchangedFromTheFarEnd) {
    ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
    ASSERT_EQ(KVT_RS232ConfigTimeout(7, 115200, 8, 0, 0, 2000), 1) << host->output();
    const Bytes sent = {0x00, 0xFF, '\r', '\n', 0x11, 0x13, 0x7F, 'A'};
    EXPECT_EQ(KVT_RS232Send(7, sent.data(), static_cast<uint32_t>(sent.size())), 1);
    Bytes buffer(sent.size() + 2, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(7, buffer.data(), static_cast<uint32_t>(sent.size())), 1);
    Bytes expected = sent;
    expected.insert(expected.end(), {0xAA, 0xAA});  // exactly count bytes: no 0 byte behind them
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(host->output(), "");
}

TEST_F(WineSerial, AReceiveThatTimesOutStartsWithA0Byte) {
    ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
    ASSERT_EQ(KVT_RS232ConfigTimeout(7, 9600, 8, 0, 0, 50), 1) << host->output();
    Bytes buffer(4, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(7, buffer.data(), 3), 1);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(WineSerial, AnUnmappedPortFailsWithTheSystemsError) {
    EXPECT_EQ(KVT_RS232Open(9), 0);
    const std::string out = host->output();
    EXPECT_EQ(out.rfind("KVT_RS232Open failed with error 2: ", 0), 0u) << out;
}

TEST_F(WineSerial, ClosingAllPortsLetsTheNextMeasurementOpenAgain) {
    ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
    closeAllPorts();
    closeAllPorts();
    EXPECT_EQ(KVT_RS232Open(7), 1) << host->output();
}

// A receive waiting on COM7 (nothing arrives) while another thread closes the
// port or opens it anew. The handle stays open until the receive has left,
// so the receive never reads through a closed handle (or one the system gave
// out again): it fails as cancelled. Wine cancels no synchronous read, so the
// close waits for the receive's timeout, and no longer.
TEST_F(WineSerial, ClosingAPortUnderAWaitingReceiveWaitsForItAndFailsIt) {
    constexpr uint32_t timeoutMs = 1000;
    struct Closer {
        const char* name;
        std::function<void()> close;
        bool openAfter;
    };
    const Closer closers[] = {
        {"KVT_RS232Close", [] { EXPECT_EQ(KVT_RS232Close(7), 1); }, false},
        {"closeAllPorts", [] { closeAllPorts(); }, false},
        // Wine lets a second open of an open port succeed.
        {"KVT_RS232Open", [] { EXPECT_EQ(KVT_RS232Open(7), 1); }, true},
    };
    for (const auto& closer : closers) {
        SCOPED_TRACE(closer.name);
        ASSERT_EQ(KVT_RS232Open(7), 1) << host->output();
        ASSERT_EQ(KVT_RS232ConfigTimeout(7, 115200, 8, 0, 0, timeoutMs), 1) << host->output();
        host->clear();
        int32_t result = -1;
        std::thread receiver([&] {
            Bytes buffer(8, 0xAA);
            result = KVT_RS232Receive(7, buffer.data(), 4);
        });
        // Once the receive is inside the port, give it time to reach ReadFile
        // (where it gets to first does not change the outcome).
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (qorvend::ports::comPortCallsInside(7) == 0 && Clock::now() < giveUp) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto closing = Clock::now();
        closer.close();
        const auto closed = Clock::now();
        receiver.join();
        EXPECT_EQ(result, 0);
        EXPECT_LT(closed - closing, std::chrono::milliseconds(timeoutMs + 2000)) << "the close waits one timeout at most";
        const auto texts = host->outputs();
        ASSERT_EQ(texts.size(), 1u) << host->output();
        EXPECT_EQ(texts[0].rfind("KVT_RS232Receive " + cancelled, 0), 0u) << texts[0];
        host->clear();
        if (closer.openAfter) {
            const uint8_t byte = 'q';
            EXPECT_EQ(KVT_RS232ConfigTimeout(7, 115200, 8, 0, 0, 2000), 1) << "the new handle works";
            EXPECT_EQ(KVT_RS232Send(7, &byte, 1), 1);
            uint8_t echoed = 0;
            EXPECT_EQ(KVT_RS232Receive(7, &echoed, 1), 1);
            EXPECT_EQ(echoed, 'q');
            EXPECT_EQ(KVT_RS232Close(7), 1);
        } else {
            EXPECT_EQ(RS232SendByte(7, 0), 0);
            EXPECT_EQ(host->output(), "KVT_RS232Send port number 7 was not opened\n");
            host->clear();
        }
    }
}

// Calls on COM7 from two threads while a third opens and closes it over and
// over: no call ever reaches a handle that was closed (error 6, invalid
// handle, or worse, another object under the same number). No receive here:
// one that slipped in between an open and its configuration would have no
// timeout, and as Wine cannot cancel it, it would wait for data for ever.
TEST_F(WineSerial, CallsRacingWithOpenAndCloseNeverUseAClosedHandle) {
    std::atomic<bool> done{false};
    const auto userLoop = [&](int seed) {
        const uint8_t data[3] = {1, 2, 3};
        for (int i = seed; !done; ++i) {
            int32_t result = -1;
            switch (i % 3) {
                case 0: result = KVT_RS232Send(7, data, sizeof data); break;
                case 1: result = KVT_RS232ConfigTimeout(7, 9600, 8, 0, 0, 10); break;
                default: result = KVT_RS232SetHandshake(7, 0, 1, 2, 0x11, 0x13); break;
            }
            EXPECT_TRUE(result == 0 || result == 1) << result;
        }
    };
    std::thread user1(userLoop, 0);
    std::thread user2(userLoop, 1);
    for (int round = 0; round < 60; ++round) {
        if (KVT_RS232Open(7) == 1) {
            KVT_RS232ConfigTimeout(7, 115200, 8, 0, 0, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 5));
        }
        if (round % 2 == 0) {
            KVT_RS232Close(7);
        } else {
            closeAllPorts();
        }
    }
    done = true;
    user1.join();
    user2.join();
    const std::regex allowed(
        "KVT_RS232(Send|Receive|Config|SetHandshake|Close) port number 7 was not opened\n"
        "|KVT_RS232Send " + cancelled + "[\\s\\S]*"
        "|KVT_RS232Send port number 7 sent [0-9]+ of [0-9]+ bytes\n");
    // One text per message; Wine's error texts end with a line break of their own.
    for (const std::string& text : host->outputs()) {
        EXPECT_TRUE(std::regex_match(text, allowed)) << text;
    }
}

}  // namespace
}  // namespace qvtest
