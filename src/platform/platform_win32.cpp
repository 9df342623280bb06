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

int ansiWholeLength(const char* src, int len) {
    if (src == nullptr || len <= 0) return 0;
    CPINFO info;
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize <= 1) return len;
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    if (info.MaxCharSize == 2) {
        // A double-byte code page: a lead byte and the byte after it are one
        // character, wherever they stand.
        int whole = 0;
        while (whole < len) {
            const int size = IsDBCSLeadByteEx(CP_ACP, bytes[whole]) ? 2 : 1;
            if (whole + size > len) break;
            whole += size;
        }
        return whole;
    }
    if (GetACP() == CP_UTF8) {
        // UTF-8: a sequence started in the last three bytes may be cut.
        for (int back = 1; back <= 3 && back <= len; ++back) {
            const unsigned char b = bytes[len - back];
            if ((b & 0xC0) == 0x80) continue;  // a continuation byte
            const int size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return size > back ? len - back : len;
        }
        return len;
    }
    // Other multi-byte code pages: the longest prefix, at most three bytes
    // shorter, that converts without an invalid character.
    for (int back = 0; back <= 3 && back < len; ++back) {
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, src, len - back, nullptr, 0) > 0) return len - back;
    }
    return len;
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
