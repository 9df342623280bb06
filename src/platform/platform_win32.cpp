// Win32 side of the platform layer: each function is the Win32 call it names.
#if defined(_WIN32)

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

// The C runtime's conforming (C99) formatters from the MinGW runtime.
extern "C" int __cdecl __mingw_vsnprintf(char*, size_t, const char*, va_list);
extern "C" int __cdecl __mingw_vsnwprintf(wchar_t*, size_t, const wchar_t*, va_list);

namespace qorvend::platform {

uint32_t systemTickCount() {
    return GetTickCount();
}

void systemSleep(uint32_t ms) {
    Sleep(ms);
}

int ansiToWide(const char* src, int srcLen, qvchar* dst, int dstCap) {
    return MultiByteToWideChar(CP_ACP, 0, src, srcLen, dst, dst == nullptr ? 0 : dstCap);
}

int wideToAnsi(const qvchar* src, int srcLen, char* dst, int dstCap) {
    return WideCharToMultiByte(CP_ACP, 0, src, srcLen, dst, dst == nullptr ? 0 : dstCap, nullptr, nullptr);
}

int formatAnsi(char* dst, size_t cap, const char* format, va_list args) {
    return __mingw_vsnprintf(dst, cap, format, args);
}

int formatWide(qvchar* dst, size_t cap, const qvchar* format, va_list args) {
    return __mingw_vsnwprintf(dst, cap, format, args);
}

std::FILE* openFile(const char* windowsPath, const char* mode) {
    return std::fopen(windowsPath, mode);
}

bool setEnvironment(const char* name, const char* value) {
    // The C runtime keeps its own copy of the environment for getenv.
    return _putenv_s(name, value != nullptr ? value : "") == 0;
}

LibraryHandle loadLibrary(const char* path) {
    return LoadLibraryA(path);
}

void* findSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* findSymbolByOrdinal(LibraryHandle library, uint16_t ordinal) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

bool freeLibrary(LibraryHandle library) {
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

uint32_t lastError() {
    return GetLastError();
}

void setLastError(uint32_t code) {
    SetLastError(code);
}

SystemErrorText::SystemErrorText(uint32_t code) : text_(local_) {
    local_[0] = 0;
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (length != 0 && message != nullptr) {
        allocated_ = message;
        text_ = message;
    } else if (message != nullptr) {
        LocalFree(message);
    }
}

SystemErrorText::~SystemErrorText() {
    if (allocated_ != nullptr) LocalFree(allocated_);
}

}  // namespace qorvend::platform

#endif
