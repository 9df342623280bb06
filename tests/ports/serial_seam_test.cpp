// The serial port functions against the fake serial layer: what they hand to
// the system, what they make of its failures, and what becomes of a port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "platform/platform.h"
#include "qorvend/ports.h"
#include "support/library_fixture.h"

namespace qvtest {
namespace {

using serial::fake;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// What reportLastError prints for `what` and `code`.
std::string failure(const char* what, uint32_t code) {
    // The code is cast to a signed 32-bit number before printing, so a code above 0x7FFFFFFF shows
    // up as a negative number. Both sides of a comparison must agree on that form.
    const qorvend::platform::SystemErrorText text(code);
    return std::string(what) + " failed with error " + std::to_string(static_cast<int32_t>(code)) + ": " +
           toUtf8(text.text()) + "\n";
}

// Every field of a DCB, for comparisons that show what differs.
std::string describe(const serial::DCB& d) {
    std::string s;
    // Appends "name=value " to the text. The value is taken by copy, which matters because
    // bit-fields such as fBinary cannot be bound to a non-const reference.
    const auto field = [&s](const char* name, unsigned long value) {
        s += name;
        s += '=' + std::to_string(value) + ' ';
    };
    field("DCBlength", d.DCBlength);
    field("BaudRate", d.BaudRate);
    field("fBinary", d.fBinary);
    field("fParity", d.fParity);
    field("fOutxCtsFlow", d.fOutxCtsFlow);
    field("fOutxDsrFlow", d.fOutxDsrFlow);
    field("fDtrControl", d.fDtrControl);
    field("fDsrSensitivity", d.fDsrSensitivity);
    field("fTXContinueOnXoff", d.fTXContinueOnXoff);
    field("fOutX", d.fOutX);
    field("fInX", d.fInX);
    field("fErrorChar", d.fErrorChar);
    field("fNull", d.fNull);
    field("fRtsControl", d.fRtsControl);
    field("fAbortOnError", d.fAbortOnError);
    field("XonLim", d.XonLim);
    field("XoffLim", d.XoffLim);
    field("ByteSize", d.ByteSize);
    field("Parity", d.Parity);
    field("StopBits", d.StopBits);
    // The character fields pass through unsigned char first. Where char is signed, 0x93 would
    // otherwise be widened as a negative number and print as a huge value instead of 147.
    field("XonChar", static_cast<unsigned char>(d.XonChar));
    field("XoffChar", static_cast<unsigned char>(d.XoffChar));
    field("ErrorChar", static_cast<unsigned char>(d.ErrorChar));
    field("EofChar", static_cast<unsigned char>(d.EofChar));
    field("EvtChar", static_cast<unsigned char>(d.EvtChar));
    return s;
}

// Prints the five numbers in a fixed order: read interval, read multiplier, read constant, write
// multiplier, write constant. A 1234 ms setting for both directions reads "0 0 1234 0 1234".
std::string describe(const serial::COMMTIMEOUTS& t) {
    return std::to_string(t.ReadIntervalTimeout) + ' ' + std::to_string(t.ReadTotalTimeoutMultiplier) + ' ' +
           std::to_string(t.ReadTotalTimeoutConstant) + ' ' + std::to_string(t.WriteTotalTimeoutMultiplier) + ' ' +
           std::to_string(t.WriteTotalTimeoutConstant);
}

// A block with a value in every field, so that a field the functions should
// keep but overwrite shows.
serial::DCB distinctDcb() {
    serial::DCB d{};
    d.DCBlength = sizeof d;
    d.BaudRate = 1200;
    d.fBinary = 1;
    d.fParity = 1;
    d.fOutxCtsFlow = 1;
    d.fOutxDsrFlow = 1;
    d.fDtrControl = 2;
    d.fDsrSensitivity = 1;
    d.fTXContinueOnXoff = 1;
    d.fOutX = 1;
    d.fInX = 1;
    d.fErrorChar = 1;
    d.fNull = 1;
    // Differs from the 2 that handshake mode 128 writes, so that the tests can see the field
    // change, and equally see it left alone by the other modes.
    d.fRtsControl = 1;
    d.fAbortOnError = 1;
    d.XonLim = 10;
    d.XoffLim = 20;
    d.ByteSize = 7;
    d.Parity = 1;
    d.StopBits = 2;
    d.XonChar = 1;
    d.XoffChar = 2;
    d.ErrorChar = 3;
    d.EofChar = 4;
    d.EvtChar = 5;
    return d;
}

// Gives each test a library with no open ports and a fresh fake serial layer whose devices start
// from distinctDcb(). The port entries live in the library and outlast a test, which is why ports
// are closed both before and after each one.
class SerialSeam : public LibraryTest {
protected:
    void SetUp() override {
        // The base class goes first because it creates the host that is used below. Ports are
        // closed before the fake is reset, so that a leftover handle goes back to the fake while
        // it still knows it. Clearing the host last drops whatever these steps printed.
        LibraryTest::SetUp();
        closeAllPorts();
        serial::reset();
        fake().initialDcb = distinctDcb();
        host->clear();
    }
    void TearDown() override {
        closeAllPorts();
        serial::reset();
        LibraryTest::TearDown();
    }

    // Opens `port` and forgets the calls so far.
    void open(uint32_t port) {
        // A failed ASSERT_EQ leaves only this helper, not the calling test, so the test's later
        // checks still run and may fail as a consequence.
        ASSERT_EQ(KVT_RS232Open(port), 1);
        fake().calls.clear();
    }
    serial::FakeDevice& device(uint32_t port) {
        // Uses the same path that the call log shows for CreateFileW, so port 2 is looked up as
        // \\.\COM2.
        auto* found = fake().deviceNamed("\\\\.\\COM" + std::to_string(port));
        EXPECT_NE(found, nullptr);
        return *found;
    }
    // The port counts as not open: Send prints its not-opened message.
    void expectNotOpen(uint32_t port) {
        // Discards earlier output so that the comparison sees Send's message alone. A test must
        // therefore check its own output before it calls this.
        host->clear();
        const uint8_t byte = 0;
        EXPECT_EQ(KVT_RS232Send(port, &byte, 1), 0);
        EXPECT_EQ(host->output(), "KVT_RS232Send port number " + std::to_string(port) + " was not opened\n");
    }
};

TEST_F(SerialSeam, OpenNamesTheDeviceAndSetsNothing) {
    EXPECT_EQ(KVT_RS232Open(3), 1);
    EXPECT_EQ(KVT_RS232Open(255), 1);
    EXPECT_EQ(fake().calls, (Calls{"CreateFileW \\\\.\\COM3", "CreateFileW \\\\.\\COM255"}));
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialSeam, AFailedOpenIsReportedAndThePortIsNotOpen) {
    fake().openError = 2;
    EXPECT_EQ(KVT_RS232Open(7), 0);
    EXPECT_EQ(host->output(), failure("KVT_RS232Open", 2));
    // No CloseHandle follows, since a failed CreateFileW leaves no handle to release.
    EXPECT_EQ(fake().calls, (Calls{"CreateFileW \\\\.\\COM7"}));
    expectNotOpen(7);
}

TEST_F(SerialSeam, ASecondOpenOfAnOpenPortFindsItBusyAndReleasesTheFirstHandle) {
    open(4);
    // The second open asks the system before it looks after the old handle: CreateFileW fails
    // because the device is still held, and only then is the first handle closed. The caller ends
    // up with no open port at all, so a repeated open is not harmless.
    EXPECT_EQ(KVT_RS232Open(4), 0);
    EXPECT_EQ(host->output(), failure("KVT_RS232Open", serial::accessDeniedCode()));
    // The handle the entry held is closed, not leaked: the device is free.
    EXPECT_EQ(fake().calls, (Calls{"CreateFileW \\\\.\\COM4", "CloseHandle \\\\.\\COM4"}));
    expectNotOpen(4);
    // Succeeds only if the first handle was really released, because the fake refuses a device
    // that is still held.
    EXPECT_EQ(KVT_RS232Open(4), 1);
}

TEST_F(SerialSeam, ConfigSetsTheLineAndBothTimeoutsAndKeepsEveryOtherField) {
    open(2);
    // Starts every timeout at 7 so that the ones the call has to set to 0 are seen to change.
    device(2).timeouts = {7, 7, 7, 7, 7};
    // The arguments after the port are baud rate, byte size, stop bits, parity and timeout. Here 1
    // must land in StopBits and 4 in Parity, and different values make a swap visible.
    EXPECT_EQ(KVT_RS232ConfigTimeout(2, 250000, 8, 1, 4, 1234), 1);
    EXPECT_EQ(fake().calls, (Calls{"GetCommState", "SetCommState", "GetCommTimeouts", "SetCommTimeouts"}));
    serial::DCB expected = distinctDcb();
    expected.BaudRate = 250000;
    expected.ByteSize = 8;
    expected.StopBits = 1;
    expected.Parity = 4;
    EXPECT_EQ(describe(device(2).dcb), describe(expected));
    // The timeout goes into both total constants, for reading and for writing, while the interval
    // and both multipliers become 0.
    EXPECT_EQ(describe(device(2).timeouts), "0 0 1234 0 1234");

    // The form without a timeout argument sets 10 in its place. The expected block carries on from
    // the first call, so this also shows that a second configuration overwrites the first one.
    EXPECT_EQ(KVT_RS232Config(2, 9600, 5, 0, 0), 1);
    expected.BaudRate = 9600;
    expected.ByteSize = 5;
    expected.StopBits = 0;
    expected.Parity = 0;
    EXPECT_EQ(describe(device(2).dcb), describe(expected));
    EXPECT_EQ(describe(device(2).timeouts), "0 0 10 0 10");
    EXPECT_EQ(host->output(), "");
}

// Only the line settings decide the result. When SetCommTimeouts fails, the call still returns 1,
// prints nothing and keeps the port open, unlike a failure of GetCommState or SetCommState.
TEST_F(SerialSeam, TimeoutsThatCannotBeSetStillCountAsConfigured) {
    open(2);
    fake().setTimeoutsError = 31;
    EXPECT_EQ(KVT_RS232Config(2, 9600, 8, 0, 0), 1);
    EXPECT_EQ(host->output(), "");
    EXPECT_TRUE(device(2).open);
}

TEST_F(SerialSeam, AFailedConfigIsReportedAndClosesThePort) {
    struct Case {
        const char* name;
        bool getFails;
        bool timeoutForm;
        Calls calls;
    };
    // A failed read stops before SetCommState, and a failed write stops before the timeouts. In
    // both cases closing the handle is the last call, and the form with a timeout behaves just
    // like the one without.
    const Case cases[] = {
        {"GetCommState fails", true, false, {"GetCommState", "CloseHandle \\\\.\\COM2"}},
        {"SetCommState fails", false, false, {"GetCommState", "SetCommState", "CloseHandle \\\\.\\COM2"}},
        {"GetCommState fails, timeout form", true, true, {"GetCommState", "CloseHandle \\\\.\\COM2"}},
        {"SetCommState fails, timeout form", false, true,
         {"GetCommState", "SetCommState", "CloseHandle \\\\.\\COM2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serial::reset();
        fake().initialDcb = distinctDcb();
        host->clear();
        // The port is opened before the error is armed, and open() empties the call log, so the
        // list compared below begins with the configuration itself.
        open(2);
        (c.getFails ? fake().getStateError : fake().setStateError) = 31;
        const int32_t result =
            c.timeoutForm ? KVT_RS232ConfigTimeout(2, 9600, 8, 0, 0, 50) : KVT_RS232Config(2, 9600, 8, 0, 0);
        EXPECT_EQ(result, 0);
        // Both forms report under the name KVT_RS232Config, including when the caller used
        // KVT_RS232ConfigTimeout.
        EXPECT_EQ(host->output(), failure("KVT_RS232Config", 31));
        EXPECT_EQ(fake().calls, c.calls) << "no timeouts, and the handle is closed";
        expectNotOpen(2);
    }
}

TEST_F(SerialSeam, RtsHandshakeChangesTheControlFieldLimitsAndCharactersOnly) {
    open(6);
    // The arguments after the mode are XonLim, XoffLim, XonChar and XoffChar. 2000 does not fit in
    // a byte, so a limit cut to 8 bits would show, and 0x93 does the same for a character above
    // 127.
    EXPECT_EQ(KVT_RS232SetHandshake(6, 128, 100, 2000, 0x11, 0x93), 1);
    EXPECT_EQ(fake().calls, (Calls{"GetCommState", "SetCommState"}));
    serial::DCB expected = distinctDcb();
    expected.fRtsControl = 2;
    expected.XonLim = 100;
    expected.XoffLim = 2000;
    expected.XonChar = 0x11;
    expected.XoffChar = static_cast<char>(0x93);
    EXPECT_EQ(describe(device(6).dcb), describe(expected));

    // Every flag set around the two-bit field stays set.
    serial::DCB allFlags = distinctDcb();
    // With both bits set, the field becomes 2 only if the low bit is cleared. Merely or-ing 2 into
    // it would leave 3.
    allFlags.fRtsControl = 3;
    device(6).dcb = allFlags;
    EXPECT_EQ(KVT_RS232SetHandshake(6, 128, 1, 2, 3, 4), 1);
    EXPECT_EQ(device(6).dcb.fRtsControl, 2u);
    // fNull and fAbortOnError are the flags on either side of fRtsControl in the block, so a mask
    // that is one bit too wide would clear one of them.
    EXPECT_EQ(device(6).dcb.fNull, 1u);
    EXPECT_EQ(device(6).dcb.fAbortOnError, 1u);
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialSeam, OtherHandshakeModesReadTheBlockAndChangeNothing) {
    open(6);
    // The whole 32-bit mode is compared with 128. 127 and 129 are its neighbours, and 0x80000080
    // has the same low byte, so a check of bit 7 or of the low byte alone would wrongly accept it.
    for (const uint32_t mode : {0u, 1u, 127u, 129u, 0x80000080u}) {
        SCOPED_TRACE(mode);
        fake().calls.clear();
        EXPECT_EQ(KVT_RS232SetHandshake(6, mode, 100, 200, 0x11, 0x13), 1);
        // The block is read but not written back, and the call still returns 1.
        EXPECT_EQ(fake().calls, (Calls{"GetCommState"}));
        EXPECT_EQ(describe(device(6).dcb), describe(distinctDcb()));
    }
    EXPECT_EQ(host->output(), "");
}

TEST_F(SerialSeam, AFailedHandshakeIsReportedWithItsTextAndClosesThePort) {
    struct Case {
        uint32_t mode;
        bool getFails;
        const char* text;
    };
    // Mode 0 is included because the block is read before the mode matters, so a failed read
    // closes the port even when nothing would have been changed. A failed write prints its name
    // without the KVT_ prefix, and callers may see either text.
    const Case cases[] = {
        {0, true, "KVT_RS232SetHandshake"},
        {128, true, "KVT_RS232SetHandshake"},
        {128, false, "RS232SetHandshake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.getFails ? " get" : " set"));
        serial::reset();
        host->clear();
        open(6);
        (c.getFails ? fake().getStateError : fake().setStateError) = 87;
        EXPECT_EQ(KVT_RS232SetHandshake(6, c.mode, 1, 2, 3, 4), 0);
        EXPECT_EQ(host->output(), failure(c.text, 87));
        // Looks at the last call only, since the calls before it differ between a failed read and
        // a failed write.
        EXPECT_EQ(fake().calls.back(), "CloseHandle \\\\.\\COM6");
        expectNotOpen(6);
    }
}

TEST_F(SerialSeam, SendWritesTheBytesAndAFailedSendLeavesThePortOpen) {
    open(1);
    // A zero byte, 0xFF and a line end must go out unchanged, which shows that the data is neither
    // treated as a string nor translated as text.
    const uint8_t data[] = {0x00, 0xFF, '\r', '\n'};
    EXPECT_EQ(KVT_RS232Send(1, data, 4), 1);
    EXPECT_EQ(RS232SendBuffer(1, data + 1, 2), 1);
    // SendByte takes an int and sends its low 8 bits: 0x141 goes out as 0x41, and -1 as 0xFF.
    EXPECT_EQ(RS232SendByte(1, 0x141), 1);
    EXPECT_EQ(RS232SendByte(1, -1), 1);
    EXPECT_EQ(device(1).written, (Bytes{0x00, 0xFF, '\r', '\n', 0xFF, '\r', 0x41, 0xFF}));
    EXPECT_EQ(fake().calls, (Calls{"WriteFile 4", "WriteFile 2", "WriteFile 1", "WriteFile 1"}));

    fake().writeError = 29;
    EXPECT_EQ(KVT_RS232Send(1, data, 4), 0);
    EXPECT_EQ(RS232SendByte(1, 7), 0);
    // SendByte reports under KVT_RS232Send too, hence the same line twice.
    EXPECT_EQ(host->output(), failure("KVT_RS232Send", 29) + failure("KVT_RS232Send", 29));
    fake().writeError = 0;
    EXPECT_EQ(KVT_RS232Send(1, data, 4), 1) << "the port stays open";
    EXPECT_TRUE(device(1).open);
}

TEST_F(SerialSeam, AShortWriteFailsWithBothCountsAndLeavesThePortOpen) {
    open(200);
    const uint8_t data[] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        uint32_t limit;  // the bytes WriteFile reports written
        // Plain function pointers, so the lambdas capture nothing and have port 200 written into
        // them.
        int32_t (*send)(const uint8_t* data);
        const char* message;
        Bytes written;
    };
    // A write that reports success but a smaller count is still a failure. The bytes that did go
    // out remain sent, so a caller that repeats the whole buffer sends them twice: after "3 of 4",
    // the device already has 1, 2, 3.
    const Case cases[] = {
        {"Send, some", 3, [](const uint8_t* d) { return KVT_RS232Send(200, d, 4); },
         "KVT_RS232Send port number 200 sent 3 of 4 bytes\n", {1, 2, 3}},
        {"Send, none", 0, [](const uint8_t* d) { return KVT_RS232Send(200, d, 4); },
         "KVT_RS232Send port number 200 sent 0 of 4 bytes\n", {}},
        {"SendBuffer", 1, [](const uint8_t* d) { return RS232SendBuffer(200, d, 2); },
         "KVT_RS232Send port number 200 sent 1 of 2 bytes\n", {1}},
        {"SendByte", 0, [](const uint8_t*) { return RS232SendByte(200, 9); },
         "KVT_RS232Send port number 200 sent 0 of 1 bytes\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->clear();
        // The device collects bytes across calls, so it is emptied to show what this case alone
        // wrote.
        device(200).written.clear();
        fake().writeLimit = c.limit;
        EXPECT_EQ(c.send(data), 0);
        EXPECT_EQ(host->output(), c.message);
        EXPECT_EQ(device(200).written, c.written);
    }
    // All of it written: success, and the port was open all along.
    host->clear();
    fake().writeLimit = 4;
    EXPECT_EQ(KVT_RS232Send(200, data, 4), 1);
    EXPECT_EQ(host->output(), "");
    EXPECT_TRUE(device(200).open);
    // Counts over every call since the open, so a close followed by a silent reopen would be
    // noticed as well.
    EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "CloseHandle \\\\.\\COM200"), 0);
}

TEST_F(SerialSeam, ReceiveMarksTheEndOfAShortReadOnly) {
    open(1);
    struct Case {
        Bytes arriving;
        uint32_t count;
        Bytes buffer;  // the buffer of 6 bytes afterwards, 0xAA where untouched
    };
    // With 3 bytes arriving for a count of 5, a 0 is put at index 3 and the rest stays untouched.
    // When the count is reached there is no room for a 0 within it, so the caller cannot rely on a
    // terminator. A count of 0 writes nothing.
    const Case cases[] = {
        {{1, 2, 3}, 5, {1, 2, 3, 0, 0xAA, 0xAA}},
        {{}, 5, {0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {{0xFF, '\r', '\n', 0}, 4, {0xFF, '\r', '\n', 0, 0xAA, 0xAA}},  // exactly count: no 0 byte of ours
        {{9, 8, 7, 6, 5}, 4, {9, 8, 7, 6, 0xAA, 0xAA}},
        {{}, 0, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        device(1).toRead = c.arriving;
        // One byte longer than the largest count used, so that a write past the count shows as a
        // changed 0xAA.
        Bytes buffer(6, 0xAA);
        EXPECT_EQ(KVT_RS232Receive(1, buffer.data(), c.count), 1);
        EXPECT_EQ(buffer, c.buffer);
        device(1).toRead.clear();
    }
    EXPECT_EQ(host->output(), "");

    fake().readError = 1117;
    Bytes buffer(6, 0xAA);
    EXPECT_EQ(KVT_RS232Receive(1, buffer.data(), 5), 0);
    // A failed read leaves the buffer as it was, without even the 0 that marks a short read.
    EXPECT_EQ(buffer, Bytes(6, 0xAA));
    EXPECT_EQ(host->output(), failure("KVT_RS232Receive", 1117));
    fake().readError = 0;
    EXPECT_EQ(KVT_RS232Receive(1, buffer.data(), 5), 1) << "the port stays open";
}

TEST_F(SerialSeam, CloseReleasesThePortOnce) {
    open(9);
    EXPECT_EQ(KVT_RS232Close(9), 1);
    // The second close finds no open port: it returns 0 and prints the message, and no second
    // CloseHandle reaches the system.
    EXPECT_EQ(KVT_RS232Close(9), 0);
    EXPECT_EQ(fake().calls, (Calls{"CloseHandle \\\\.\\COM9"}));
    EXPECT_EQ(host->output(), "KVT_RS232Close port number 9 was not opened\n");
}

TEST_F(SerialSeam, CloseAllPortsClosesEveryOpenPortInAscendingOrderSilently) {
    // Opened out of order, so that the closing order cannot simply be the order of opening. Port
    // 50 is closed beforehand and must not appear in the list.
    for (const uint32_t port : {200u, 3u, 255u, 1u, 50u}) open(port);
    EXPECT_EQ(KVT_RS232Close(50), 1);
    fake().calls.clear();
    closeAllPorts();
    EXPECT_EQ(fake().calls, (Calls{"CloseHandle \\\\.\\COM1", "CloseHandle \\\\.\\COM3", "CloseHandle \\\\.\\COM200",
                                   "CloseHandle \\\\.\\COM255"}));
    fake().calls.clear();
    closeAllPorts();
    EXPECT_EQ(fake().calls, Calls{}) << "a second call closes nothing";
    EXPECT_EQ(host->output(), "");
    // Comes after the check for silence because expectNotOpen clears the host's output.
    for (const uint32_t port : {1u, 3u, 200u, 255u}) expectNotOpen(port);
    EXPECT_EQ(KVT_RS232Open(3), 1) << "ports open again after a stop";
}

}  // namespace
}  // namespace qvtest
