// Operating-system calls that only the command-line tools need (the host
// emulator); the library itself never calls them.
#pragma once

#include <cstddef>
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

// Room for a large buffer that is written once from its start (the packed
// frames of a replayed log): fresh pages from the system, on Linux in 2 MB
// pages where it has them, which spares a page fault per 4 KB written.
// nullptr when the system has no room. freeLargeBuffer takes the same size.
void* allocateLargeBuffer(std::size_t bytes);
void freeLargeBuffer(void* buffer, std::size_t bytes);

// A new temporary file open for reading and writing in binary mode, removed
// when it is closed or the program ends; nullptr when none can be made. It
// is made in $TMPDIR (POSIX) or the user's temporary folder (Windows: TMP,
// then TEMP).
std::FILE* openTemporaryFile();
// A path that opens `file` (one of openTemporaryFile's) again, with an
// offset of its own, while it is open: on Linux its /proc/self/fd entry;
// empty where the system has none (Windows).
std::string reopenPath(std::FILE* file);

// Interrupt requests: Ctrl-C, on POSIX also SIGTERM. After
// startInterruptWatch they no longer end the program; interruptCount tells
// how many have come. POSIX: SIGINT and SIGTERM are blocked in the calling
// thread, so every thread started from it afterwards (and every thread those
// start) inherits the mask, and a thread of the watch's own takes them with
// sigwait; a handler counts any that a thread which unblocked them receives.
// Call it before starting the threads it should cover. Windows: a console
// control handler counts Ctrl-C; Ctrl-Break and closing the console keep
// their default. stopInterruptWatch ends the waiting thread; the signals stay
// blocked and counted.
void startInterruptWatch();
void stopInterruptWatch();
int interruptCount();

}  // namespace qorvend::platform
