// The receive path takes no heap: every allocation in the process is counted
// while messages of every shape go through KVTLumoExtensionEveryMessage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "qorvend/extension.h"
#include "qorvend/messages.h"
#include "qorvend/print.h"
#include "support/fake_host.h"

// glibc's own allocator entry points, behind our counting malloc.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {
thread_local bool counting = false;
std::atomic<int> allocations{0};

void count() {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* block, size_t size) {
    count();
    return __libc_realloc(block, size);
}

namespace qvtest {
namespace {

unsigned char received[5000];  // the host's data bytes

int allocationsDuring(void (*work)()) {
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations.load();
}

TEST(NoHeap, TheReceivePathAllocatesNothing) {
    FakeHost host;
    host.init();
    EXPECT_GT(allocationsDuring([] { printFormat("%s", "the counter counts"); }), 0);

    const int n = allocationsDuring([] {
        for (int32_t length : {0, 8, 16, 17, 64, 4096, 5000, -1}) {
            for (int32_t flags : {0, MSG_FLAG_EXTENDED_ID, MSG_FLAG_LONG_FRAME}) {
                KVTLumoExtensionEveryMessage(1, 0x18FF0000u, 1, 2, length, flags, received);
            }
        }
    });
    EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace qvtest
