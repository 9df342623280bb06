// POSIX side of the tools' operating-system calls.
#if !defined(_WIN32)

#include <unistd.h>

#include "platform/tool_support.h"

namespace qorvend::platform {

bool isTerminal(std::FILE* stream) {
    return stream != nullptr && isatty(fileno(stream)) == 1;
}

void setBinaryMode(std::FILE*) {}

}  // namespace qorvend::platform

#endif
