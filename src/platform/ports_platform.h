// The operating-system calls behind the serial ports and the parallel-port
// library: serial devices and the path of the process's executable.
//
// The DCB and COMMTIMEOUTS here are laid out field for field as Windows
// defines them (serial_win32.cpp checks that at compile time), so that no
// caller needs <windows.h>. On Windows each function is the Win32 call it
// names. Elsewhere it is our own implementation of the same contract:
//  - "\\.\COM<n>" is the file $QORVEND_COM_DIR/COM<n> when that variable is
//    set and not empty, else /dev/ttyS<n-1>; any other name does not exist;
//  - the open is exclusive (flock): a second open of an open device fails
//    with EACCES, the counterpart of ERROR_ACCESS_DENIED; the device is put in
//    raw mode (no line discipline, as a Windows port has none), keeping its
//    line parameters;
//  - the DCB last written is kept as the truth and read back as written (a
//    pseudo-terminal, for one, drops parity and forces 8 data bits); any baud
//    rate is accepted;
//  - reads and writes follow COMMTIMEOUTS; a timeout ends them with success
//    and the bytes transferred so far; a hang-up of the far end ends them at
//    once (a read that got bytes before it succeeds with those bytes, anything
//    else fails with EIO);
//  - cancelPortIo wakes every read and write waiting on the handle, in any
//    thread, and makes them fail with ECANCELED; so does every later one
//    (the handle is about to be closed);
//  - a handle may be used from several threads at once, up to its close;
//  - error codes are errno values, for lastError() and reportLastError.
#pragma once

#include <cerrno>
#include <cstdint>

#include "qorvend/base.h"

namespace qorvend::platform {

// The device-control block, field for field as Windows defines it.
struct DCB {
    uint32_t DCBlength;
    uint32_t BaudRate;
    uint32_t fBinary : 1;
    uint32_t fParity : 1;
    uint32_t fOutxCtsFlow : 1;
    uint32_t fOutxDsrFlow : 1;
    uint32_t fDtrControl : 2;
    uint32_t fDsrSensitivity : 1;
    uint32_t fTXContinueOnXoff : 1;
    uint32_t fOutX : 1;
    uint32_t fInX : 1;
    uint32_t fErrorChar : 1;
    uint32_t fNull : 1;
    uint32_t fRtsControl : 2;
    uint32_t fAbortOnError : 1;
    uint32_t fDummy2 : 17;
    uint16_t wReserved;
    uint16_t XonLim;
    uint16_t XoffLim;
    uint8_t ByteSize;
    uint8_t Parity;
    uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    uint16_t wReserved1;
};

// Timeouts in milliseconds, as Windows defines them.
struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
};

// The error a second open of an open device fails with.
#if defined(_WIN32)
constexpr uint32_t errorAccessDenied = 5;  // ERROR_ACCESS_DENIED
#else
constexpr uint32_t errorAccessDenied = EACCES;
#endif

// The error of a read or write that cancelPortIo ended.
#if defined(_WIN32)
constexpr uint32_t errorCancelled = 995;  // ERROR_OPERATION_ABORTED
#else
constexpr uint32_t errorCancelled = ECANCELED;
#endif

// The error when memory runs out.
#if defined(_WIN32)
constexpr uint32_t errorNotEnoughMemory = 8;  // ERROR_NOT_ENOUGH_MEMORY
#else
constexpr uint32_t errorNotEnoughMemory = ENOMEM;
#endif

// A device handle (HANDLE).
using PortHandle = void*;

// Codings of the DCB fields (the Windows values).
constexpr uint8_t oneStopBit = 0, one5StopBits = 1, twoStopBits = 2;
constexpr uint8_t noParity = 0, oddParity = 1, evenParity = 2, markParity = 3, spaceParity = 4;
constexpr uint32_t rtsControlDisable = 0, rtsControlEnable = 1, rtsControlHandshake = 2, rtsControlToggle = 3;
constexpr uint32_t dtrControlEnable = 1;

// INVALID_HANDLE_VALUE: all bits set.
inline PortHandle invalidPortHandle() {
    return reinterpret_cast<PortHandle>(~static_cast<uintptr_t>(0));
}

// --- Serial devices ---------------------------------------------------------
// wsprintfW: formats into `dst`, which must hold the whole text (at most 1024
// units). Returns the number of units written without the terminator.
int formatShortText(qvchar* dst, const qvchar* format, ...);

// CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
// FILE_ATTRIBUTE_NORMAL, nullptr). invalidPortHandle() on failure.
PortHandle openSerialDevice(const qvchar* name);
// CloseHandle. No other thread may be using the handle any more.
bool closePortHandle(PortHandle handle);
// CancelIoEx(handle, nullptr): ends the reads and writes that other threads
// have in progress on the handle (those that have not started yet are not
// reached on Windows, and Wine reaches none: there they end by their timeout).
bool cancelPortIo(PortHandle handle);
// GetCommState / SetCommState.
bool getCommState(PortHandle handle, DCB* dcb);
bool setCommState(PortHandle handle, DCB* dcb);
// GetCommTimeouts / SetCommTimeouts.
bool getCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts);
bool setCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts);
// WriteFile / ReadFile without an overlapped structure; `*done` receives the
// number of bytes transferred.
bool writePort(PortHandle handle, const void* data, uint32_t count, uint32_t* done);
bool readPort(PortHandle handle, void* buffer, uint32_t count, uint32_t* done);

// --- The executable ---------------------------------------------------------
// GetModuleFileNameA(nullptr, buffer, size): the full path of the process's
// executable (/proc/self/exe on POSIX). Returns its length; a path that does
// not fit is cut to size - 1 bytes and the result is `size`; 0 on failure.
uint32_t executablePath(char* buffer, uint32_t size);

// What separates the folders of a path that executablePath gives.
#if defined(_WIN32)
constexpr char pathSeparator = '\\';
#else
constexpr char pathSeparator = '/';
#endif

}  // namespace qorvend::platform
