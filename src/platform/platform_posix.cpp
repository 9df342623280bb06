// POSIX side of the platform layer: time, ANSI formatting and error codes.
// Text conversion and the UTF-16 formatter are in text_posix.cpp.
#if !defined(_WIN32)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>

#include <dlfcn.h>

#include "platform/platform.h"

namespace qorvend::platform {

uint32_t systemTickCount() {
    // CLOCK_BOOTTIME keeps counting through suspend, like the Windows tick.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void systemSleep(uint32_t ms) {
    timespec request{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

int formatAnsi(char* dst, size_t cap, const char* format, va_list args) {
    return std::vsnprintf(dst, cap, format, args);
}

std::FILE* openFile(const char* windowsPath, const char* mode) {
    const char* driveC = std::getenv("QORVEND_DRIVE_C");
    if (driveC == nullptr || *driveC == '\0' || windowsPath == nullptr) return nullptr;
    if ((windowsPath[0] != 'C' && windowsPath[0] != 'c') || windowsPath[1] != ':' || windowsPath[2] != '\\') {
        return nullptr;
    }
    std::string path(driveC);
    for (const char* p = windowsPath + 2; *p != '\0'; ++p) path += *p == '\\' ? '/' : *p;
    return std::fopen(path.c_str(), mode);
}

bool setEnvironment(const char* name, const char* value) {
    return (value != nullptr ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

LibraryHandle loadLibrary(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(LibraryHandle library, const char* name) {
    return dlsym(library, name);
}

void* findSymbolByOrdinal(LibraryHandle, uint16_t) {
    return nullptr;
}

bool freeLibrary(LibraryHandle library) {
    return dlclose(library) == 0;
}

uint32_t lastError() {
    return static_cast<uint32_t>(errno);
}

void setLastError(uint32_t code) {
    errno = static_cast<int>(code);
}

SystemErrorText::SystemErrorText(uint32_t code) : text_(local_) {
    char narrow[sizeof local_ / sizeof local_[0]];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* message = strerror_r(static_cast<int>(code), narrow, sizeof narrow);
    size_t i = 0;
    // The library never sets a locale, so the texts are the C locale's ASCII.
    for (; message != nullptr && message[i] != '\0' && i + 1 < sizeof narrow; ++i) {
        local_[i] = static_cast<qvchar>(static_cast<unsigned char>(message[i]));
    }
    local_[i] = 0;
}

SystemErrorText::~SystemErrorText() = default;

}  // namespace qorvend::platform

#endif
