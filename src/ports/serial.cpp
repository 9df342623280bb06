// Serial ports COM1 to COM255: one table of handles, every function checking
// the port number and the port's state before it calls the system.
#include <type_traits>

#include "platform/ports_platform.h"
#include "ports/port_state.h"
#include "qorvend/ports.h"
#include "qorvend/print.h"

namespace qorvend::ports {

static_assert(std::is_same_v<platform::PortHandle, void*>, "the table holds the system's handles");

std::atomic<void*> comPortHandles[comPortCount];

namespace {

using platform::PortHandle;

// Every port starts as not opened when the library is loaded.
struct MarkAllNotOpened {
    MarkAllNotOpened() {
        for (auto& entry : comPortHandles) entry.store(platform::invalidPortHandle(), std::memory_order_relaxed);
    }
} markAllNotOpened;

bool isOpen(PortHandle handle) {
    return handle != platform::invalidPortHandle();
}

std::atomic<void*>& entryOf(uint32_t port) {
    return comPortHandles[port - 1];
}

// The messages a function prints on misuse.
struct Misuse {
    const qvchar* invalidPort;
    const qvchar* notOpened;
};

constexpr Misuse closeMisuse{QVTEXT("KVT_RS232Close was passed an invalid port number: %d\n"),
                             QVTEXT("KVT_RS232Close port number %d was not opened\n")};
constexpr Misuse configMisuse{QVTEXT("KVT_RS232ConfigTimeout was passed an invalid port number: %d\n"),
                              QVTEXT("KVT_RS232Config port number %d was not opened\n")};
constexpr Misuse handshakeMisuse{QVTEXT("KVT_RS232SetHandshake was passed an invalid port number: %d\n"),
                                 QVTEXT("KVT_RS232SetHandshake port number %d was not opened\n")};
constexpr Misuse sendMisuse{QVTEXT("KVT_RS232Send was passed an invalid port number: %d\n"),
                            QVTEXT("KVT_RS232Send port number %d was not opened\n")};
constexpr Misuse receiveMisuse{QVTEXT("KVT_RS232Receive was passed an invalid port number: %d\n"),
                               QVTEXT("KVT_RS232Receive port number %d was not opened\n")};

bool validPort(uint32_t port) {
    return port != 0 && port <= comPortCount;
}

// The handle of an open port; on misuse prints the message and gives the
// not-opened mark. The number prints as a signed decimal.
PortHandle openPort(uint32_t port, const Misuse& misuse) {
    if (!validPort(port)) {
        printFormatW(misuse.invalidPort, static_cast<int32_t>(port));
        return platform::invalidPortHandle();
    }
    const PortHandle handle = entryOf(port).load(std::memory_order_relaxed);
    if (!isOpen(handle)) printFormatW(misuse.notOpened, static_cast<int32_t>(port));
    return handle;
}

void closeIfOpen(PortHandle handle) {
    if (isOpen(handle)) platform::closePortHandle(handle);
}

// Marks the port not opened. The handle it held is closed: nothing could
// reach it any more, and the device would stay locked.
void markNotOpened(uint32_t port) {
    closeIfOpen(entryOf(port).exchange(platform::invalidPortHandle(), std::memory_order_relaxed));
}

// A line setting the device refused: reported with the system's text (read
// first, before anything else can change it), and the port is not open any more.
int32_t settingFailed(uint32_t port, const qvchar* what) {
    reportLastError(what);
    markNotOpened(port);
    return 0;
}

}  // namespace
}  // namespace qorvend::ports

using namespace qorvend::ports;
namespace platform = qorvend::platform;

extern "C" {

int32_t QORVEND_CALL KVT_RS232Open(uint32_t port) {
    if (!validPort(port)) {
        printFormatW(QVTEXT("KVT_RS232Open was passed an invalid port number: %d\n"), static_cast<int32_t>(port));
        return 0;
    }
    qvchar name[20];
    platform::formatShortText(name, QVTEXT("\\\\.\\COM%d"), static_cast<int32_t>(port));
    const platform::PortHandle handle = platform::openSerialDevice(name);
    // The result replaces the entry, failed or not. A handle the entry still
    // held is closed after the open, so a port open twice stays busy for the
    // second open, and is not leaked either way.
    const platform::PortHandle previous = entryOf(port).exchange(handle, std::memory_order_relaxed);
    if (!isOpen(handle)) {
        reportLastError(QVTEXT("KVT_RS232Open"));
        closeIfOpen(previous);
        return 0;
    }
    closeIfOpen(previous);
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Close(uint32_t port) {
    if (!isOpen(openPort(port, closeMisuse))) return 0;
    markNotOpened(port);
    return 1;
}

int32_t QORVEND_CALL KVT_RS232ConfigTimeout(uint32_t port, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                                            uint8_t parity, uint32_t timeoutMs) {
    const platform::PortHandle handle = openPort(port, configMisuse);
    if (!isOpen(handle)) return 0;
    platform::DCB current{};
    current.DCBlength = sizeof current;
    if (!platform::getCommState(handle, &current)) {
        return settingFailed(port, QVTEXT("KVT_RS232Config"));
    }
    platform::DCB wanted = current;
    wanted.BaudRate = baudRate;
    wanted.ByteSize = dataBits;
    wanted.StopBits = stopBits;
    wanted.Parity = parity;
    if (!platform::setCommState(handle, &wanted)) {
        return settingFailed(port, QVTEXT("KVT_RS232Config"));
    }
    // The timeout bounds each whole read and each whole write. A port whose
    // timeouts cannot be set still counts as configured.
    platform::COMMTIMEOUTS timeouts{};
    platform::getCommTimeouts(handle, &timeouts);
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = timeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = timeoutMs;
    platform::setCommTimeouts(handle, &timeouts);
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Config(uint32_t port, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                                     uint8_t parity) {
    return KVT_RS232ConfigTimeout(port, baudRate, dataBits, stopBits, parity, 10);
}

int32_t QORVEND_CALL KVT_RS232SetHandshake(uint32_t port, uint32_t mode, uint16_t xonLimit, uint16_t xoffLimit,
                                           uint8_t xonChar, uint8_t xoffChar) {
    const platform::PortHandle handle = openPort(port, handshakeMisuse);
    if (!isOpen(handle)) return 0;
    platform::DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!platform::getCommState(handle, &dcb)) {
        return settingFailed(port, QVTEXT("KVT_RS232SetHandshake"));
    }
    constexpr uint32_t rtsHandshakeMode = 128;
    if (mode != rtsHandshakeMode) return 1;
    dcb.fRtsControl = platform::rtsControlHandshake;
    dcb.XonLim = xonLimit;
    dcb.XoffLim = xoffLimit;
    dcb.XonChar = static_cast<char>(xonChar);
    dcb.XoffChar = static_cast<char>(xoffChar);
    if (!platform::setCommState(handle, &dcb)) {
        return settingFailed(port, QVTEXT("RS232SetHandshake"));
    }
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Send(uint32_t port, const unsigned char* data, uint32_t count) {
    const platform::PortHandle handle = openPort(port, sendMisuse);
    if (!isOpen(handle)) return 0;
    // How many bytes went out is not looked at: a timeout is no failure.
    uint32_t written = 0;
    if (!platform::writePort(handle, data, count, &written)) {
        reportLastError(QVTEXT("KVT_RS232Send"));
        return 0;
    }
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Receive(uint32_t port, unsigned char* buffer, uint32_t count) {
    const platform::PortHandle handle = openPort(port, receiveMisuse);
    if (!isOpen(handle)) return 0;
    uint32_t received = 0;
    if (!platform::readPort(handle, buffer, count, &received)) {
        reportLastError(QVTEXT("KVT_RS232Receive"));
        return 0;
    }
    // The caller learns how many bytes came from the 0 byte behind them.
    if (received < count) buffer[received] = 0;
    return 1;
}

int32_t QORVEND_CALL RS232SendBuffer(uint32_t port, const unsigned char* data, uint32_t count) {
    return KVT_RS232Send(port, data, count);
}

int32_t QORVEND_CALL RS232SendByte(uint32_t port, int32_t value) {
    const unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    return KVT_RS232Send(port, &byte, 1);
}

void QORVEND_CALL closeAllPorts(void) {
    for (uint32_t port = 1; port <= comPortCount; ++port) markNotOpened(port);
    unloadInpOut32();
}

}  // extern "C"
