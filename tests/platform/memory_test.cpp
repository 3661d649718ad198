// Large buffers: every size gives writable memory that free() takes back, aligned to a cache line;
// from 2 MiB on it is aligned to 2 MiB, so that large pages can back it; a size that cannot be
// had gives null.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "platform/memory.h"

TEST(LargeBuffers, EverySizeIsWholeAndLargeOnesAreAligned) {
    const size_t page = size_t(1) << 21;
    const size_t sizes[] = {1, 4096, page - 1, page, page + 1, 3 * page, 8 * page};
    for (size_t size : sizes) {
        unsigned char *block = static_cast<unsigned char *>(Host_AllocLarge(size));
        ASSERT_NE(nullptr, block) << size;
        memset(block, 0xA5, size); // the sanitizers check every byte is the block's
        EXPECT_EQ(0xA5, block[size - 1]);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 64) << size;
        if (size >= page) {
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % page) << size;
        }
        free(block);
    }
}

TEST(LargeBuffers, ASizeBeyondMemoryGivesNull) {
    EXPECT_EQ(nullptr, Host_AllocLarge(SIZE_MAX));
    EXPECT_EQ(nullptr, Host_AllocLarge(SIZE_MAX - (size_t(1) << 20)));
}
