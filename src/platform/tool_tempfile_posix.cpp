// POSIX side of the tools' temporary files.
#if !defined(_WIN32)

#include "platform/tool_support.h"

namespace qorvend::platform {

std::FILE* openTemporaryFile() {
    return std::tmpfile();  // in P_tmpdir, removed from the directory at once
}

}  // namespace qorvend::platform

#endif
