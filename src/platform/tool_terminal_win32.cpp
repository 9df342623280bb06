// Win32 side of the tools' operating-system calls.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>

#include "platform/tool_support.h"

namespace qorvend::platform {

bool isTerminal(std::FILE* stream) {
    return stream != nullptr && _isatty(_fileno(stream)) != 0;
}

void setBinaryMode(std::FILE* stream) {
    if (stream != nullptr) _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace qorvend::platform

#endif
