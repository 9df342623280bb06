// Operating-system calls that only the command-line tools need (the host
// emulator); the library itself never calls them.
#pragma once

#include <cstdio>
#include <string>

namespace qorvend::platform {

// Whether the stream is connected to a terminal (isatty / _isatty).
bool isTerminal(std::FILE* stream);

// Puts the stream into binary mode where the system distinguishes one
// (Windows: no CR LF translation, so UTF-8 bytes and log lines pass as they
// are); does nothing elsewhere.
void setBinaryMode(std::FILE* stream);

// The system's text for the last failure of loadLibrary (dlerror, or the
// FormatMessage text of GetLastError), empty when it has none.
std::string lastLibraryError();

}  // namespace qorvend::platform
