// Line speed through termios2 (BOTHER): any rate, not only the standard ones
// that cfsetospeed takes.
#if !defined(_WIN32)

#include <cerrno>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial_posix.h"

namespace qorvend::platform::serial {

int setLineSpeed(int fd, uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = baud;
    settings.c_ispeed = baud;
    if (ioctl(fd, TCSETS2, &settings) != 0) return errno;
    return 0;
}

uint32_t lineSpeed(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}

}  // namespace qorvend::platform::serial

#endif
