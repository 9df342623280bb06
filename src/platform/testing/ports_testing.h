// Operating-system helpers for the port tests: the far end of a serial line,
// counting open descriptors, a lock shared between test processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorvend::platform::testing {

#if !defined(_WIN32)
// A pseudo-terminal pair in raw mode. The library opens `devicePath` (the
// slave) as a serial device; the test plays the far end on `farEnd` (the
// master). `deviceSide` is a slave descriptor the pair keeps open, so the
// line stays up while the library closes and opens the device.
struct PseudoTerminal {
    int farEnd = -1;
    int deviceSide = -1;
    std::string devicePath;

    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return farEnd >= 0 && deviceSide >= 0; }
    // Hangs up the line: closes the far end.
    void hangUp();
    // Writes every byte to the far end.
    bool send(const void* data, size_t count);
    // Reads up to `count` bytes arriving at the far end, waiting at most
    // `timeoutMs` for each. Returns how many were read.
    size_t receive(void* buffer, size_t count, int timeoutMs);
    // Bytes that reached the device side and were not read there yet.
    int unreadAtDevice() const;
    // The line settings the device has: speed, and RTS/CTS handshake.
    uint32_t deviceSpeed() const;
    // Whether the device takes rates beyond the standard ones (not where the
    // system lacks termios2, as under a user-mode emulator of 32-bit x86).
    bool takesAnyRate() const;
    bool deviceRtsCts() const;
};

// The calling thread's kernel id, and whether the thread with that id is now
// asleep in ppoll: a port call waiting on its line.
int currentThreadId();
bool threadWaitsInPoll(int threadId);
#endif

// Descriptors (handles on Windows) the process holds open.
size_t openDescriptorCount();

// An exclusive lock on a file, held until released or the process ends;
// waits while another process holds it. Returns a token, or -1.
intptr_t lockFile(const std::string& path);
void unlockFile(intptr_t token);

}  // namespace qorvend::platform::testing
