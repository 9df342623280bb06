// Win32 side of the serial devices: each function is the Win32 call it names.
#if defined(_WIN32)

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "platform/ports_platform.h"

namespace qorvend::platform {

// Our DCB and COMMTIMEOUTS are the system's, byte for byte.
static_assert(sizeof(DCB) == sizeof(::DCB));
// offsetof cannot name a bit field, so the fields around them are checked: BaudRate at 4 and
// wReserved at 12 leave exactly bytes 8 to 11 for the flags.
static_assert(offsetof(DCB, BaudRate) == offsetof(::DCB, BaudRate));
static_assert(offsetof(DCB, wReserved) == offsetof(::DCB, wReserved));
static_assert(offsetof(DCB, XonLim) == offsetof(::DCB, XonLim));
static_assert(offsetof(DCB, ByteSize) == offsetof(::DCB, ByteSize));
static_assert(offsetof(DCB, XonChar) == offsetof(::DCB, XonChar));
static_assert(offsetof(DCB, EvtChar) == offsetof(::DCB, EvtChar));
static_assert(offsetof(DCB, wReserved1) == offsetof(::DCB, wReserved1));
static_assert(sizeof(COMMTIMEOUTS) == sizeof(::COMMTIMEOUTS));
static_assert(offsetof(COMMTIMEOUTS, WriteTotalTimeoutConstant) == offsetof(::COMMTIMEOUTS, WriteTotalTimeoutConstant));

namespace {
// The bit fields are declared as 32-bit unsigned fields in the system's order,
// so the compiler packs them alike; the copies move the whole block.
template <class To, class From>
To copied(const From& from) {
    To to;
    static_assert(sizeof to == sizeof from);
    // The two structs are unrelated types to the compiler, so reading one through a pointer to the
    // other would break the aliasing rules; copying bytes does not.
    std::memcpy(&to, &from, sizeof to);
    return to;
}
}  // namespace

int formatShortText(qvchar* dst, const qvchar* format, ...) {
    va_list args;
    va_start(args, format);
    // This call takes no buffer size, so nothing here guards the room in `dst`.
    const int length = wvsprintfW(dst, format, args);
    va_end(args);
    return length;
}

PortHandle openSerialDevice(const qvchar* name) {
    // Share mode 0 makes a second open fail while this handle lives. Without FILE_FLAG_OVERLAPPED,
    // reads and writes block the calling thread, which is why writePort and readPort can pass no
    // overlapped structure.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool closePortHandle(PortHandle handle) {
    return CloseHandle(handle) != 0;
}

bool cancelPortIo(PortHandle handle) {
    // The null pointer selects every pending request on the handle, whichever thread issued it.
    // With none pending the call fails with ERROR_NOT_FOUND, so false can simply mean there was
    // nothing to cancel.
    return CancelIoEx(handle, nullptr) != 0;
}

bool getCommState(PortHandle handle, DCB* dcb) {
    ::DCB system = copied<::DCB>(*dcb);
    // `system` starts as a copy of the caller's block, so the copy back, made even after a
    // failure, never hands over uninitialised bytes.
    const BOOL ok = GetCommState(handle, &system);
    *dcb = copied<DCB>(system);
    return ok != 0;
}

bool setCommState(PortHandle handle, DCB* dcb) {
    ::DCB system = copied<::DCB>(*dcb);
    // The system gets a copy, so the caller's block is left unchanged.
    return SetCommState(handle, &system) != 0;
}

bool getCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts) {
    ::COMMTIMEOUTS system = copied<::COMMTIMEOUTS>(*timeouts);
    const BOOL ok = GetCommTimeouts(handle, &system);
    *timeouts = copied<COMMTIMEOUTS>(system);
    return ok != 0;
}

bool setCommTimeouts(PortHandle handle, COMMTIMEOUTS* timeouts) {
    ::COMMTIMEOUTS system = copied<::COMMTIMEOUTS>(*timeouts);
    return SetCommTimeouts(handle, &system) != 0;
}

bool writePort(PortHandle handle, const void* data, uint32_t count, uint32_t* done) {
    DWORD written = 0;
    // A write timeout still counts as success, so the caller must compare `*done` with `count` to
    // see whether everything went out.
    const BOOL ok = WriteFile(handle, data, count, &written, nullptr);
    *done = written;
    return ok != 0;
}

bool readPort(PortHandle handle, void* buffer, uint32_t count, uint32_t* done) {
    DWORD received = 0;
    // The same holds for reading: if 10 bytes are asked for and 4 arrive before the timeout, the
    // result is true with `*done` at 4.
    const BOOL ok = ReadFile(handle, buffer, count, &received, nullptr);
    *done = received;
    return ok != 0;
}

}  // namespace qorvend::platform

#endif
