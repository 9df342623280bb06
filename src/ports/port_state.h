// The state of the serial ports and of InpOut32, and the path rule of
// InpOut32, for the two port files and their tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace qorvend::ports {

constexpr uint32_t comPortCount = 255;

// For tests, with no other thread at work on the port: the open port's
// handle (the not-opened mark when it is not open), and the number of calls
// inside the port now.
void* comPortHandle(uint32_t port);
uint32_t comPortCallsInside(uint32_t port);

// InpOut32, null while not loaded, and whether "InpOut32.DLL is not
// installed!" has been printed (never cleared while the library is loaded).
extern std::atomic<platform::LibraryHandle> inpOut32Library;
extern std::atomic<bool> inpOut32Reported;

// The path buffer of InpOut32 (MAX_PATH).
constexpr uint32_t inpOut32PathBytes = 260;

// Turns the executable's path in `path` (a buffer of inpOut32PathBytes
// holding `length` bytes and a terminator, as executablePath gives it) into
// the path of "inpout32.DLL" in the same folder. False, with nothing to load,
// when the executable's path failed or was cut, or the result does not fit.
bool inpOut32Path(char* path, uint32_t length);

}  // namespace qorvend::ports
