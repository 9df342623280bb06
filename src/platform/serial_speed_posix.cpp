// Line speed through termios2 (BOTHER): any rate, not only the standard ones
// that cfsetospeed takes. Where the system has no termios2 (ENOSYS, as under
// some emulators), the standard rates go through the older interface.
#if !defined(_WIN32)

#include <cerrno>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial_posix.h"

namespace qorvend::platform::serial {
namespace {

// Sets and reads a terminal's line speed by ioctl, trying termios2 first. When that request fails
// with ENOSYS, the work falls to the older termios calls, which find the rate in a table pairing
// bits per second with speed codes. No state is kept between calls: each setter reads the
// terminal's whole settings block, changes the speed and writes it back, so the other line
// settings survive.
struct StandardRate {
    uint32_t baud;
    tcflag_t code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

int setStandardSpeed(int fd, uint32_t baud) {
    const StandardRate* rate = nullptr;
    for (const auto& r : kStandardRates) {
        if (r.baud == baud) rate = &r;
    }
    if (rate == nullptr) return EINVAL;  // only termios2 takes any other rate
    struct termios settings {};
    if (ioctl(fd, TCGETS, &settings) != 0) return errno;
    // The CBAUD bits hold a code rather than a number, so the old code must be cleared before the
    // new one is or-ed in, or the two would mix.
    settings.c_cflag = (settings.c_cflag & ~CBAUD) | rate->code;
    if (ioctl(fd, TCSETS, &settings) != 0) return errno;
    return 0;
}

uint32_t standardSpeed(int fd) {
    struct termios settings {};
    if (ioctl(fd, TCGETS, &settings) != 0) return 0;
    for (const auto& r : kStandardRates) {
        if (r.code == (settings.c_cflag & CBAUD)) return r.baud;
    }
    // Reached when the code has no row in the table.
    return 0;
}

}  // namespace

int setLineSpeed(int fd, uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return errno == ENOSYS ? setStandardSpeed(fd, baud) : errno;
    // The input speed has its own code field, CBAUD shifted up by IBSHIFT. BOTHER in both fields
    // tells the kernel to take the plain numbers below, so 250000, which has no table row, goes
    // through as it is.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = baud;
    settings.c_ispeed = baud;
    if (ioctl(fd, TCSETS2, &settings) != 0) return errno == ENOSYS ? setStandardSpeed(fd, baud) : errno;
    return 0;
}

bool takesAnyLineSpeed(int fd) {
    struct termios2 settings {};
    // Only ENOSYS means no: a closed descriptor fails with EBADF and still gives true.
    return ioctl(fd, TCGETS2, &settings) == 0 || errno != ENOSYS;
}

uint32_t lineSpeed(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return errno == ENOSYS ? standardSpeed(fd) : 0;
    return settings.c_ospeed;
}

}  // namespace qorvend::platform::serial

#endif
