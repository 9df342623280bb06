// Serial ports COM1 to COM255: one table of ports, every function checking
// the port number and the port's state before it calls the system.
//
// Host threads may use a port while another closes it. An open port is a
// record that holds the handle and counts its references: one of the table's
// while the port is open, one of each call inside it. Calls take no lock. A
// close takes the record out of the table, wakes the calls inside (their
// reads and writes fail) and waits for them to leave, at most the port's
// configured timeout; the last reference closes the handle. So no call ever
// uses a closed handle, or a handle value that the system gave out again.
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/ports_platform.h"
#include "ports/port_state.h"
#include "qorvend/ports.h"
#include "qorvend/print.h"

namespace qorvend::ports {

static_assert(std::is_same_v<platform::PortHandle, void*>, "the table holds the system's handles");

namespace {

using platform::PortHandle;

struct OpenPort {
    explicit OpenPort(PortHandle opened) : handle(opened) {}
    const PortHandle handle;
    std::atomic<uint32_t> references{1};
    // Set when the port is closed or opened anew: calls inside it fail.
    std::atomic<bool> closing{false};
    // What KVT_RS232ConfigTimeout set; 0 while the port is not configured (or
    // configured without a timeout).
    std::atomic<uint32_t> timeoutMs{0};
};

// Port p (1 to 255) is entry p - 1. `entering` counts the calls between
// reading `open` and counting themselves in the record they read, so that a
// closer can tell when no call can still reach a record it took out.
struct ComPort {
    std::atomic<uint32_t> entering{0};
    std::atomic<OpenPort*> open{nullptr};
};
ComPort comPorts[comPortCount];

// Open, close and closeAllPorts change the table one thread at a time.
std::mutex changing;

// How long a close waits for the calls of a port without a configured timeout.
constexpr uint32_t unconfiguredWaitMs = 100;

bool isOpen(PortHandle handle) {
    return handle != platform::invalidPortHandle();
}

ComPort& entryOf(uint32_t port) {
    return comPorts[port - 1];
}

void release(OpenPort* open) {
    if (open->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        platform::closePortHandle(open->handle);
        delete open;
    }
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

// The record of an open port with a reference of the caller's, or null.
OpenPort* enter(ComPort& entry) {
    entry.entering.fetch_add(1, std::memory_order_seq_cst);
    OpenPort* open = entry.open.load(std::memory_order_seq_cst);
    if (open != nullptr) open->references.fetch_add(1, std::memory_order_relaxed);
    entry.entering.fetch_sub(1, std::memory_order_release);
    return open;
}

// A call inside an open port: while it lasts, the handle stays open. On
// misuse prints the message (the number as a signed decimal), and the use is
// not open.
class PortUse {
public:
    PortUse(uint32_t port, const Misuse& misuse) {
        if (!validPort(port)) {
            printFormatW(misuse.invalidPort, static_cast<int32_t>(port));
            return;
        }
        open_ = enter(entryOf(port));
        if (open_ == nullptr) printFormatW(misuse.notOpened, static_cast<int32_t>(port));
    }
    ~PortUse() { leave(); }
    PortUse(const PortUse&) = delete;
    PortUse& operator=(const PortUse&) = delete;

    bool open() const { return open_ != nullptr; }
    OpenPort* record() const { return open_; }
    PortHandle handle() const { return open_->handle; }
    // Whether a close or a new open of the port began while the call was inside.
    bool closing() const { return open_->closing.load(std::memory_order_acquire); }
    // The handle may not be used after this. Touches neither errno nor the
    // last error, unless it closes the handle.
    void leave() {
        if (open_ != nullptr) release(open_);
        open_ = nullptr;
    }

private:
    OpenPort* open_ = nullptr;
};

// Takes the record out of its entry, under `changing`, and puts `replacement`
// in. Once no call is still between reading the entry and counting itself in,
// the record's count is final but for calls leaving; they are told to fail
// and woken (`kept`: references of the caller's own, no call to wake).
OpenPort* takeOut(ComPort& entry, OpenPort* replacement, uint32_t kept = 0) {
    OpenPort* old = entry.open.exchange(replacement, std::memory_order_seq_cst);
    if (old == nullptr) return nullptr;
    while (entry.entering.load(std::memory_order_seq_cst) != 0) platform::systemSleep(0);
    old->closing.store(true, std::memory_order_release);
    if (old->references.load(std::memory_order_acquire) > 1 + kept) platform::cancelPortIo(old->handle);
    return old;
}

uint32_t waitLimitMs(const OpenPort& old) {
    const uint32_t configured = old.timeoutMs.load(std::memory_order_relaxed);
    return configured != 0 ? configured : unconfiguredWaitMs;
}

// Waits until the calls inside a record taken out have left (`kept` references
// besides the table's stay: the caller's own), or until `limitMs` has passed:
// a read or write that the wake-up does not reach (Wine reaches none) ends by
// its timeout. The wake-up is repeated for calls that reached their read or
// write after it. The table's reference is dropped then: the handle closes
// now, or when the last call leaves.
void waitAndRelease(OpenPort* old, uint32_t kept, uint32_t startTick, uint32_t limitMs) {
    while (old->references.load(std::memory_order_acquire) > 1 + kept &&
           platform::systemTickCount() - startTick < limitMs) {
        platform::cancelPortIo(old->handle);
        platform::systemSleep(1);
    }
    release(old);
}

// Closes the port of `record` if the table still holds it (any when null).
// False when the port was not open.
bool closePort(uint32_t port, OpenPort* record = nullptr, uint32_t kept = 0) {
    const std::lock_guard<std::mutex> hold(changing);
    ComPort& entry = entryOf(port);
    OpenPort* current = entry.open.load(std::memory_order_relaxed);
    if (current == nullptr || (record != nullptr && current != record)) return false;
    const uint32_t startTick = platform::systemTickCount();
    OpenPort* old = takeOut(entry, nullptr, kept);
    waitAndRelease(old, kept, startTick, waitLimitMs(*old));
    return true;
}

// A line setting the device refused: reported with the system's text (read
// first, before anything else can change it), and the port is not open any more.
int32_t settingFailed(uint32_t port, PortUse& use, const qvchar* what) {
    reportLastError(what);
    closePort(port, use.record(), 1);
    return 0;
}

// A read or write that succeeded while the port began closing still fails:
// the port was closed under the call.
bool cancelledUnder(const PortUse& use) {
    if (!use.closing()) return false;
    platform::setLastError(platform::errorCancelled);
    return true;
}

}  // namespace

void* comPortHandle(uint32_t port) {
    const OpenPort* open = entryOf(port).open.load(std::memory_order_acquire);
    return open != nullptr ? open->handle : platform::invalidPortHandle();
}

uint32_t comPortCallsInside(uint32_t port) {
    OpenPort* open = enter(entryOf(port));
    if (open == nullptr) return 0;
    const uint32_t calls = open->references.load(std::memory_order_relaxed) - 2;
    release(open);
    return calls;
}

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
    OpenPort* opened = nullptr;
    uint32_t error = 0;
    {
        // The result replaces the entry, failed or not. A port the entry
        // still held is closed after the open, so a port open twice stays busy
        // for the second open, and is not leaked either way.
        const std::lock_guard<std::mutex> hold(changing);
        const platform::PortHandle handle = platform::openSerialDevice(name);
        if (isOpen(handle)) {
            opened = new (std::nothrow) OpenPort(handle);
            if (opened == nullptr) {
                platform::closePortHandle(handle);
                error = platform::errorNotEnoughMemory;
            }
        } else {
            error = platform::lastError();
        }
        const uint32_t startTick = platform::systemTickCount();
        if (OpenPort* old = takeOut(entryOf(port), opened)) waitAndRelease(old, 0, startTick, waitLimitMs(*old));
    }
    if (opened == nullptr) {
        platform::setLastError(error);
        reportLastError(QVTEXT("KVT_RS232Open"));
        return 0;
    }
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Close(uint32_t port) {
    if (!validPort(port)) {
        printFormatW(closeMisuse.invalidPort, static_cast<int32_t>(port));
        return 0;
    }
    if (!closePort(port)) {
        printFormatW(closeMisuse.notOpened, static_cast<int32_t>(port));
        return 0;
    }
    return 1;
}

int32_t QORVEND_CALL KVT_RS232ConfigTimeout(uint32_t port, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                                            uint8_t parity, uint32_t timeoutMs) {
    PortUse use(port, configMisuse);
    if (!use.open()) return 0;
    platform::DCB current{};
    current.DCBlength = sizeof current;
    if (!platform::getCommState(use.handle(), &current)) {
        return settingFailed(port, use, QVTEXT("KVT_RS232Config"));
    }
    platform::DCB wanted = current;
    wanted.BaudRate = baudRate;
    wanted.ByteSize = dataBits;
    wanted.StopBits = stopBits;
    wanted.Parity = parity;
    if (!platform::setCommState(use.handle(), &wanted)) {
        return settingFailed(port, use, QVTEXT("KVT_RS232Config"));
    }
    // The timeout bounds each whole read and each whole write. A port whose
    // timeouts cannot be set still counts as configured.
    platform::COMMTIMEOUTS timeouts{};
    platform::getCommTimeouts(use.handle(), &timeouts);
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = timeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = timeoutMs;
    platform::setCommTimeouts(use.handle(), &timeouts);
    use.record()->timeoutMs.store(timeoutMs, std::memory_order_relaxed);
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Config(uint32_t port, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                                     uint8_t parity) {
    return KVT_RS232ConfigTimeout(port, baudRate, dataBits, stopBits, parity, 10);
}

int32_t QORVEND_CALL KVT_RS232SetHandshake(uint32_t port, uint32_t mode, uint16_t xonLimit, uint16_t xoffLimit,
                                           uint8_t xonChar, uint8_t xoffChar) {
    PortUse use(port, handshakeMisuse);
    if (!use.open()) return 0;
    platform::DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!platform::getCommState(use.handle(), &dcb)) {
        return settingFailed(port, use, QVTEXT("KVT_RS232SetHandshake"));
    }
    constexpr uint32_t rtsHandshakeMode = 128;
    if (mode != rtsHandshakeMode) return 1;
    dcb.fRtsControl = platform::rtsControlHandshake;
    dcb.XonLim = xonLimit;
    dcb.XoffLim = xoffLimit;
    dcb.XonChar = static_cast<char>(xonChar);
    dcb.XoffChar = static_cast<char>(xoffChar);
    if (!platform::setCommState(use.handle(), &dcb)) {
        return settingFailed(port, use, QVTEXT("RS232SetHandshake"));
    }
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Send(uint32_t port, const unsigned char* data, uint32_t count) {
    PortUse use(port, sendMisuse);
    if (!use.open()) return 0;
    uint32_t written = 0;
    const bool ok = platform::writePort(use.handle(), data, count, &written) && !cancelledUnder(use);
    use.leave();
    if (!ok) {
        reportLastError(QVTEXT("KVT_RS232Send"));
        return 0;
    }
    // A write that timed out: the port stays open, the caller learns how far
    // it got.
    if (written < count) {
        printFormatW(QVTEXT("KVT_RS232Send port number %d sent %u of %u bytes\n"), static_cast<int32_t>(port),
                     written, count);
        return 0;
    }
    return 1;
}

int32_t QORVEND_CALL KVT_RS232Receive(uint32_t port, unsigned char* buffer, uint32_t count) {
    PortUse use(port, receiveMisuse);
    if (!use.open()) return 0;
    uint32_t received = 0;
    const bool ok = platform::readPort(use.handle(), buffer, count, &received) && !cancelledUnder(use);
    use.leave();
    if (!ok) {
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
    {
        // Every open port is taken out and its calls woken before the first
        // wait, so the calls of all ports end together: the stop waits no
        // longer than the longest configured timeout.
        const std::lock_guard<std::mutex> hold(changing);
        const uint32_t startTick = platform::systemTickCount();
        OpenPort* taken[comPortCount] = {};
        uint32_t limitMs = 0;
        for (uint32_t i = 0; i < comPortCount; ++i) {
            taken[i] = takeOut(comPorts[i], nullptr);
            if (taken[i] != nullptr && waitLimitMs(*taken[i]) > limitMs) limitMs = waitLimitMs(*taken[i]);
        }
        for (OpenPort* old : taken) {
            if (old != nullptr) waitAndRelease(old, 0, startTick, limitMs);
        }
    }
    unloadInpOut32();
}

}  // extern "C"
