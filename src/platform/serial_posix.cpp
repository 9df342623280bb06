// POSIX side of the serial devices: our own implementation of the Win32 serial
// contract over terminal devices (see ports_platform.h).
#if !defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/ports_platform.h"
#include "platform/serial_posix.h"

namespace qorvend::platform {
namespace {

constexpr uint32_t maxDword = 0xFFFFFFFFu;
// wsprintfW writes at most 1024 units.
constexpr size_t shortTextUnits = 1024;

// Threads may share a device: the settings are read and written under the
// lock; reads and writes of the line run without it. The wake-up descriptor
// becomes readable when the port is closing and stays so.
struct SerialDevice {
    SerialDevice(int device, int wake) : fd(device), wakeFd(wake) {}
    int fd;
    int wakeFd;
    std::mutex settingsLock;
    DCB dcb{};                // the settings last written: the truth
    COMMTIMEOUTS timeouts{};  // all zero: no timeouts, as on a fresh port
};

SerialDevice* deviceOf(PortHandle handle) {
    if (handle == nullptr || handle == invalidPortHandle()) {
        errno = EBADF;
        return nullptr;
    }
    return static_cast<SerialDevice*>(handle);
}

// The number n of a device name "\\.\COM<n>"; 0 for any other name.
unsigned long comNumber(const qvchar* name) {
    static constexpr char prefix[] = "\\\\.\\COM";
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (name[i] != static_cast<qvchar>(prefix[i])) return 0;
    }
    unsigned long number = 0;
    const size_t firstDigit = i;
    for (; name[i] >= u'0' && name[i] <= u'9'; ++i) {
        number = number * 10 + static_cast<unsigned long>(name[i] - u'0');
        if (number > 1000000) return 0;
    }
    if (i == firstDigit || name[i] != 0 || name[firstDigit] == u'0') return 0;
    return number;
}

std::string devicePath(unsigned long number) {
    const char* folder = std::getenv("QORVEND_COM_DIR");
    if (folder != nullptr && *folder != '\0') return std::string(folder) + "/COM" + std::to_string(number);
    return "/dev/ttyS" + std::to_string(number - 1);
}

// No line discipline: bytes pass unchanged both ways, as on a Windows port.
// The line parameters (speed, size, parity, stop bits, RTS/CTS) stay.
void makeRaw(termios& settings) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                               IXOFF | IXANY);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag |= CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

// The DCB that describes a terminal's settings.
DCB describe(const termios& settings, uint32_t baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fDtrControl = dtrControlEnable;
    const bool rtsCts = (settings.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fRtsControl = rtsCts ? rtsControlHandshake : rtsControlEnable;
    dcb.fOutX = (settings.c_iflag & IXON) != 0;
    dcb.fInX = (settings.c_iflag & IXOFF) != 0;
    dcb.fParity = (settings.c_iflag & INPCK) != 0;
    switch (settings.c_cflag & CSIZE) {
        case CS5: dcb.ByteSize = 5; break;
        case CS6: dcb.ByteSize = 6; break;
        case CS7: dcb.ByteSize = 7; break;
        default: dcb.ByteSize = 8; break;
    }
    if ((settings.c_cflag & PARENB) == 0) {
        dcb.Parity = noParity;
    } else if ((settings.c_cflag & CMSPAR) != 0) {
        dcb.Parity = (settings.c_cflag & PARODD) != 0 ? markParity : spaceParity;
    } else {
        dcb.Parity = (settings.c_cflag & PARODD) != 0 ? oddParity : evenParity;
    }
    if ((settings.c_cflag & CSTOPB) == 0) {
        dcb.StopBits = oneStopBit;
    } else {
        dcb.StopBits = dcb.ByteSize == 5 ? one5StopBits : twoStopBits;
    }
    dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
    return dcb;
}

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr int64_t msToNs(uint64_t ms) {
    return static_cast<int64_t>(ms) * 1000000;
}

// Waits for `events` on the device for at most waitNs (negative: no limit).
// Returns the events seen, 0 on timeout, `interrupted` on a signal,
// `cancelled` once the port is closing, -1 on failure.
constexpr int interrupted = 0x10000;
constexpr int cancelled = 0x20000;
int waitFor(const SerialDevice& device, short events, int64_t waitNs) {
    pollfd entries[2] = {{device.fd, events, 0}, {device.wakeFd, POLLIN, 0}};
    timespec limit{};
    if (waitNs >= 0) {
        limit.tv_sec = static_cast<time_t>(waitNs / 1000000000);
        limit.tv_nsec = static_cast<long>(waitNs % 1000000000);
    }
    const int ready = ppoll(entries, 2, waitNs >= 0 ? &limit : nullptr, nullptr);
    if (ready < 0) return errno == EINTR ? interrupted : -1;
    if (entries[1].revents != 0) return cancelled;
    return ready == 0 ? 0 : entries[0].revents;
}

COMMTIMEOUTS timeoutsOf(SerialDevice& device) {
    const std::lock_guard<std::mutex> hold(device.settingsLock);
    return device.timeouts;
}

constexpr int hangUpEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

int formatShortText(qvchar* dst, const qvchar* format, ...) {
    va_list args;
    va_start(args, format);
    const int needed = formatWide(dst, shortTextUnits, format, args);
    va_end(args);
    if (needed < 0) return 0;
    return needed < static_cast<int>(shortTextUnits) ? needed : static_cast<int>(shortTextUnits) - 1;
}

PortHandle openSerialDevice(const qvchar* name) {
    const unsigned long number = name != nullptr ? comNumber(name) : 0;
    if (number == 0) {
        errno = ENOENT;
        return invalidPortHandle();
    }
    const std::string path = devicePath(number);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return invalidPortHandle();
    const auto fail = [fd](int code) {
        close(fd);
        errno = code;
        return invalidPortHandle();
    };
    // Exclusive use. flock holds for root too, and against a second open in
    // this process (TIOCEXCL and fcntl locks do neither).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EACCES : errno);
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return fail(errno);
    makeRaw(settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return fail(errno);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return fail(errno);
    auto* device = new (std::nothrow) SerialDevice(fd, wakeFd);
    if (device == nullptr) {
        close(wakeFd);
        return fail(ENOMEM);
    }
    device->dcb = describe(settings, serial::lineSpeed(fd));
    return device;
}

bool closePortHandle(PortHandle handle) {
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const bool closed = close(device->fd) == 0;
    close(device->wakeFd);
    delete device;
    return closed;
}

bool cancelPortIo(PortHandle handle) {
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const uint64_t one = 1;
    // Only a counter at its maximum refuses (EAGAIN), and that one wakes too.
    return write(device->wakeFd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool getCommState(PortHandle handle, DCB* dcb) {
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const std::lock_guard<std::mutex> hold(device->settingsLock);
    *dcb = device->dcb;
    return true;
}

bool setCommState(PortHandle handle, DCB* dcb) {
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const DCB& wanted = *dcb;
    tcflag_t size = CS8;
    switch (wanted.ByteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: errno = EINVAL; return false;
    }
    // What a Windows port refuses too: no rate, unknown codings, 1.5 stop bits
    // other than with 5 data bits, 2 stop bits with 5, XON equal to XOFF.
    if (wanted.BaudRate == 0 || wanted.Parity > spaceParity || wanted.StopBits > twoStopBits ||
        (wanted.StopBits == one5StopBits && wanted.ByteSize != 5) ||
        (wanted.StopBits == twoStopBits && wanted.ByteSize == 5) || wanted.XonChar == wanted.XoffChar) {
        errno = EINVAL;
        return false;
    }
    const std::lock_guard<std::mutex> hold(device->settingsLock);
    termios settings{};
    if (tcgetattr(device->fd, &settings) != 0) return false;
    makeRaw(settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= size;
    switch (wanted.Parity) {
        case oddParity: settings.c_cflag |= PARENB | PARODD; break;
        case evenParity: settings.c_cflag |= PARENB; break;
        case markParity: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case spaceParity: settings.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    // CS5 with CSTOPB is 1.5 stop bits.
    if (wanted.StopBits != oneStopBit) settings.c_cflag |= CSTOPB;
    if (wanted.fRtsControl == rtsControlHandshake || wanted.fOutxCtsFlow) settings.c_cflag |= CRTSCTS;
    settings.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (wanted.fParity) settings.c_iflag |= INPCK;
    if (wanted.fOutX) settings.c_iflag |= IXON;
    if (wanted.fInX) settings.c_iflag |= IXOFF;
    settings.c_cc[VSTART] = static_cast<cc_t>(wanted.XonChar);
    settings.c_cc[VSTOP] = static_cast<cc_t>(wanted.XoffChar);
    if (tcsetattr(device->fd, TCSANOW, &settings) != 0) return false;
    if (const int failure = serial::setLineSpeed(device->fd, wanted.BaudRate); failure != 0) {
        errno = failure;
        return false;
    }
    device->dcb = wanted;
    return true;
}

bool getCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts) {
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const std::lock_guard<std::mutex> hold(device->settingsLock);
    *timeouts = device->timeouts;
    return true;
}

bool setCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts) {
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const std::lock_guard<std::mutex> hold(device->settingsLock);
    device->timeouts = *timeouts;
    return true;
}

bool writePort(PortHandle handle, const void* data, uint32_t count, uint32_t* done) {
    *done = 0;
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const COMMTIMEOUTS timeouts = timeoutsOf(*device);
    // Multiplier times count plus constant for the whole request; 0: none.
    const uint64_t totalMs =
        static_cast<uint64_t>(timeouts.WriteTotalTimeoutMultiplier) * count + timeouts.WriteTotalTimeoutConstant;
    const int64_t deadline = nowNs() + msToNs(totalMs);
    uint32_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(device->fd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *done = sent;
            return false;
        }
        int64_t wait = -1;
        if (totalMs != 0) {
            wait = deadline - nowNs();
            if (wait <= 0) break;
        }
        const int events = waitFor(*device, POLLOUT, wait);
        if (events < 0 || events == cancelled) {
            *done = sent;
            if (events == cancelled) errno = ECANCELED;
            return false;
        }
        if (events == 0) break;
        if (events == interrupted || (events & POLLOUT) != 0) continue;
        if ((events & hangUpEvents) != 0) {
            *done = sent;
            errno = EIO;
            return false;
        }
    }
    // A timeout is no failure: the count tells what went out.
    *done = sent;
    return true;
}

bool readPort(PortHandle handle, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    SerialDevice* device = deviceOf(handle);
    if (device == nullptr) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const COMMTIMEOUTS timeouts = timeoutsOf(*device);
    const int64_t start = nowNs();
    // The Windows rules: interval MAXDWORD with zero totals returns at once
    // with what is there; with multiplier MAXDWORD and a constant it waits up
    // to the constant for the first byte; otherwise multiplier times count
    // plus constant bounds the whole read and the interval bounds the gap
    // between two bytes (0 switches either off).
    bool returnAtOnce = false;
    bool returnOnAny = false;
    int64_t totalNs = -1;
    int64_t intervalNs = -1;
    if (timeouts.ReadIntervalTimeout == maxDword && timeouts.ReadTotalTimeoutMultiplier == 0 &&
        timeouts.ReadTotalTimeoutConstant == 0) {
        returnAtOnce = true;
    } else if (timeouts.ReadIntervalTimeout == maxDword && timeouts.ReadTotalTimeoutMultiplier == maxDword &&
               timeouts.ReadTotalTimeoutConstant != 0 && timeouts.ReadTotalTimeoutConstant != maxDword) {
        returnOnAny = true;
        totalNs = msToNs(timeouts.ReadTotalTimeoutConstant);
    } else {
        const uint64_t totalMs =
            static_cast<uint64_t>(timeouts.ReadTotalTimeoutMultiplier) * count + timeouts.ReadTotalTimeoutConstant;
        if (totalMs != 0) totalNs = msToNs(totalMs);
        if (timeouts.ReadIntervalTimeout != 0) intervalNs = msToNs(timeouts.ReadIntervalTimeout);
    }
    uint32_t got = 0;
    int64_t lastByte = start;
    bool hangUpSeen = false;
    bool hungUp = false;
    while (got < count) {
        const ssize_t n = read(device->fd, bytes + got, count - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            lastByte = nowNs();
            if (returnOnAny) break;
            continue;
        }
        // A terminal whose far end hung up reads as end of file or EIO.
        if (n == 0 || errno == EIO) {
            hungUp = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *done = got;
            return false;
        }
        if (returnAtOnce) break;
        if (hangUpSeen) {
            hungUp = true;
            break;
        }
        const int64_t now = nowNs();
        int64_t wait = -1;
        if (totalNs >= 0) wait = start + totalNs - now;
        if (intervalNs >= 0 && got > 0) {
            const int64_t gap = lastByte + intervalNs - now;
            wait = wait < 0 ? gap : std::min(wait, gap);
        }
        if ((totalNs >= 0 || (intervalNs >= 0 && got > 0)) && wait <= 0) break;
        const int events = waitFor(*device, POLLIN, wait);
        if (events < 0 || events == cancelled) {
            *done = got;
            if (events == cancelled) errno = ECANCELED;
            return false;
        }
        if (events == 0) break;
        if (events == interrupted) continue;
        // Data still waiting is read first; then the next read sees the end.
        if ((events & hangUpEvents) != 0) hangUpSeen = true;
    }
    *done = got;
    if (hungUp && got == 0) {
        errno = EIO;
        return false;
    }
    return true;
}

}  // namespace qorvend::platform

#endif
