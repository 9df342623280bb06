// The tools' large buffers: writable from the first byte to the last at every
// size, whether they come in plain or huge pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/tool_support.h"

namespace {

TEST(LargeBuffer, EverySizeIsWritableToItsLastByte) {
    const size_t sizes[] = {1, 4095, 4096, 4097, (size_t{2} << 20) - 1, size_t{2} << 20, (size_t{5} << 20) + 3};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        auto* const buffer = static_cast<unsigned char*>(qorvend::platform::allocateLargeBuffer(size));
        ASSERT_NE(buffer, nullptr);
        // Fresh pages read as zero; the whole size takes a write.
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[size - 1], 0);
        std::memset(buffer, 0xA5, size);
        EXPECT_EQ(buffer[size / 2], 0xA5);
        EXPECT_EQ(buffer[size - 1], 0xA5);
        qorvend::platform::freeLargeBuffer(buffer, size);
    }
}

TEST(LargeBuffer, NothingIsAskedForNothing) {
    EXPECT_EQ(qorvend::platform::allocateLargeBuffer(0), nullptr);
    EXPECT_EQ(qorvend::platform::allocateLargeBuffer(SIZE_MAX), nullptr);
    qorvend::platform::freeLargeBuffer(nullptr, 0);  // a no-op, as free(nullptr)
}

}  // namespace
