// Win32 side of the tools' large buffers: committed pages from VirtualAlloc
// (large pages need a privilege that a tool cannot count on).
#if defined(_WIN32)

#include <windows.h>

#include "platform/tool_support.h"

namespace qorvend::platform {

void* allocateLargeBuffer(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freeLargeBuffer(void* buffer, std::size_t) {
    if (buffer != nullptr) VirtualFree(buffer, 0, MEM_RELEASE);
}

}  // namespace qorvend::platform

#endif
