// POSIX side of the executable's path: the link /proc/self/exe, with the
// contract of GetModuleFileNameA.
#if !defined(_WIN32)

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

#include "platform/ports_platform.h"

namespace qorvend::platform {

uint32_t executablePath(char* buffer, uint32_t size) {
    if (size == 0) {
        errno = ENAMETOOLONG;
        return 0;
    }
    char path[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) return 0;
    if (static_cast<size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return 0;
    }
    if (static_cast<uint64_t>(length) >= size) {
        // Cut and terminated, like GetModuleFileNameA with a small buffer.
        std::memcpy(buffer, path, size - 1);
        buffer[size - 1] = '\0';
        errno = ENAMETOOLONG;
        return size;
    }
    std::memcpy(buffer, path, static_cast<size_t>(length));
    buffer[length] = '\0';
    return static_cast<uint32_t>(length);
}

}  // namespace qorvend::platform

#endif
