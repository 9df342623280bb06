// Line speed through termios2, which takes any rate. Its header clashes with
// <termios.h>, so it lives in a file of its own (serial_speed_posix.cpp).
#pragma once

#if !defined(_WIN32)

#include <cstdint>

namespace qorvend::platform::serial {

// Sets input and output speed of the terminal `fd` to `baud` bits per second.
// Returns 0 or the errno value of the failure.
int setLineSpeed(int fd, uint32_t baud);
// The terminal's output speed; 0 when it cannot be read.
uint32_t lineSpeed(int fd);
// Whether the system takes any rate for `fd` (termios2), not only the
// standard ones.
bool takesAnyLineSpeed(int fd);

}  // namespace qorvend::platform::serial

#endif
