// Win32 side of the executable's path.
#if defined(_WIN32)

#include <windows.h>

#include "platform/ports_platform.h"

namespace qorvend::platform {

uint32_t executablePath(char* buffer, uint32_t size) {
    return GetModuleFileNameA(nullptr, buffer, size);
}

}  // namespace qorvend::platform

#endif
