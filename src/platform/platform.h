// The thin operating-system layer. Only the files in this directory include
// <windows.h> or POSIX headers; everything else calls these functions.
//
// On Windows each function is the Win32 call it names. Elsewhere it is our own
// implementation of the same contract.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qorvend/base.h"

namespace qorvend::platform {

// --- Time -----------------------------------------------------------------
// The system's millisecond tick counter: unsigned 32 bits, wraps after about
// 49.7 days (GetTickCount; CLOCK_BOOTTIME elsewhere).
uint32_t systemTickCount();
// Sleeps at least `ms` milliseconds (Sleep).
void systemSleep(uint32_t ms);

// What the library calls. The product forwards to the two functions above
// (clock.cpp); tests link a controllable clock in its place.
uint32_t tickCount();
void sleepMs(uint32_t ms);

// --- Text conversion ------------------------------------------------------
// ANSI (the system's ANSI code page) to UTF-16 and back, with the contract of
// MultiByteToWideChar / WideCharToMultiByte with code page CP_ACP and flags 0:
//  - srcLen < 0: the source runs through its terminating zero, which is
//    converted and counted too;
//  - dst == nullptr or dstCap == 0: nothing is written, the result is the
//    number of units (bytes) the conversion needs;
//  - otherwise the result is the number written, or 0 when dstCap is too
//    small (nothing useful is left in dst then);
//  - input that is not valid in the code page becomes U+FFFD (to UTF-16) or
//    '?' (to ANSI), never an error.
// On POSIX the ANSI code page is UTF-8, or the iconv code page named by the
// environment variable QORVEND_ANSI_CODEPAGE (for example CP1252 or CP932),
// read once per process like Windows fixes CP_ACP per process.
int ansiToWide(const char* src, int srcLen, qvchar* dst, int dstCap);
int wideToAnsi(const qvchar* src, int srcLen, char* dst, int dstCap);

// Where a cut of an ANSI text may fall: the number of leading bytes of
// src[0, len) that hold whole characters of the ANSI code page, so that a
// text cut there ends with no lead byte (or partial sequence) missing its
// trail. Walks from the start, so it is exact for any prefix of a text.
int ansiWholeLength(const char* src, int len);

// The same for UTF-16: `units`, less one when the last unit is the first
// half of a surrogate pair (its second half was cut off).
inline int wideWholeLength(const qvchar* text, int units) {
    if (units <= 0) return 0;
    const auto last = static_cast<uint16_t>(text[units - 1]);
    return last >= 0xD800 && last <= 0xDBFF ? units - 1 : units;
}

// --- Formatting -----------------------------------------------------------
// printf-style formatting of an ANSI format into a byte buffer, C99 vsnprintf
// semantics (the C runtime's conforming formatter on Windows too).
int formatAnsi(char* dst, size_t cap, const char* format, va_list args);

// printf-style formatting into a UTF-16 buffer of `cap` units (cap > 0), with
// C99 vsnprintf semantics: the result is always zero-terminated and the return
// value is the number of units the whole text needs (without terminator), or
// a negative value on a refused format. `%ls` takes a UTF-16 string; width and
// precision of strings count UTF-16 units. On Windows this is the C runtime's
// conforming wide formatter. Our POSIX formatter converts `%s` (a narrow
// string) through the ANSI code page and refuses `%n`.
int formatWide(qvchar* dst, size_t cap, const qvchar* format, va_list args);

// --- Files --------------------------------------------------------------
// Opens a file named by a Windows path with fopen. Windows opens the path as
// it stands. On POSIX a path on drive C (C:\a\b) is $QORVEND_DRIVE_C/a/b, as
// Wine maps drive_c; with the variable unset or empty, or for any other form
// of path, the file counts as missing (nullptr).
std::FILE* openFile(const char* windowsPath, const char* mode);

// Sets (value non-null) or removes (value null) a variable of the process
// environment as the C runtime's getenv sees it. Not safe while another
// thread reads the environment.
bool setEnvironment(const char* name, const char* value);

// --- Dynamic libraries ----------------------------------------------------
// LoadLibraryA / GetProcAddress / FreeLibrary (dlopen, dlsym, dlclose).
// Failures leave their code for lastError() where the system gives one.
using LibraryHandle = void*;
LibraryHandle loadLibrary(const char* path);
void* findSymbol(LibraryHandle library, const char* name);
// GetProcAddress by export ordinal; ELF libraries have none (nullptr).
void* findSymbolByOrdinal(LibraryHandle library, uint16_t ordinal);
bool freeLibrary(LibraryHandle library);

// --- Errors ---------------------------------------------------------------
// The calling thread's last error code (GetLastError; errno elsewhere).
uint32_t lastError();
void setLastError(uint32_t code);

// The system's text for an error code (FormatMessageW, released with
// LocalFree; strerror_r elsewhere). text() is never null: a code the system
// has no text for gives an empty text.
class SystemErrorText {
public:
    explicit SystemErrorText(uint32_t code);
    ~SystemErrorText();
    SystemErrorText(const SystemErrorText&) = delete;
    SystemErrorText& operator=(const SystemErrorText&) = delete;

    const qvchar* text() const { return text_; }

private:
    const qvchar* text_;
    [[maybe_unused]] void* allocated_ = nullptr;  // the system's buffer, where it allocates one
    qvchar local_[256];
};

}  // namespace qorvend::platform
