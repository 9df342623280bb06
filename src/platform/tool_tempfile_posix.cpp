// POSIX side of the tools' temporary files.
#if !defined(_WIN32)

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/tool_support.h"

namespace qorvend::platform {

std::FILE* openTemporaryFile() {
    // In $TMPDIR as users expect of a tool (a large /tmp elsewhere), else P_tmpdir.
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : P_tmpdir) + "/qorvend-host-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    unlink(path.c_str());  // out of the folder at once: the file lives while it is open
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) close(fd);
    return file;
}

std::string reopenPath(std::FILE* file) {
#if defined(__linux__)
    return "/proc/self/fd/" + std::to_string(fileno(file));
#else
    (void)file;
    return {};
#endif
}

}  // namespace qorvend::platform

#endif
