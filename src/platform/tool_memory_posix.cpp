// POSIX side of the tools' large buffers.
#if !defined(_WIN32)

#include <sys/mman.h>

#include <cstdint>

#include "platform/tool_support.h"

namespace qorvend::platform {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

// Below one huge page, plain pages: a small log's buffer may be regrown
// several times, and each huge page is zeroed whole at its first write.
std::size_t mappedSize(std::size_t bytes) {
    return roundedUp(bytes, bytes < kHugePage ? kPage : kHugePage);
}

void* allocateLargeBuffer(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t size = mappedSize(bytes);
    if (size < kHugePage) {
        void* const region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return region == MAP_FAILED ? nullptr : region;
    }
    // Mapped one huge page longer, then trimmed to a huge-page boundary at
    // both ends, so every 2 MB of the buffer can be one page.
    const std::size_t mapped = size + kHugePage;
    void* const region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    auto* const start = static_cast<unsigned char*>(region);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = roundedUp(address, kHugePage) - address;
    if (head > 0) munmap(start, head);
    munmap(start + head + size, kHugePage - head);
    unsigned char* const buffer = start + head;
#if defined(MADV_HUGEPAGE)
    madvise(buffer, size, MADV_HUGEPAGE);  // advice only: 4 KB pages serve where it is not taken
#endif
    return buffer;
}

void freeLargeBuffer(void* buffer, std::size_t bytes) {
    if (buffer != nullptr) munmap(buffer, mappedSize(bytes));
}

}  // namespace qorvend::platform

#endif
