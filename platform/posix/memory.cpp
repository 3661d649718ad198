// Large buffers on large pages, where the system has transparent huge pages.
#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

static const size_t Memory_LargePage = size_t(1) << 21;

void *Host_AllocLarge(size_t size) {
    if (size < Memory_LargePage) {
        return malloc(size);
    }
    if (size > SIZE_MAX - Memory_LargePage) {
        return nullptr;
    }
    size_t whole = (size + Memory_LargePage - 1) & ~(Memory_LargePage - 1);
    void *block = aligned_alloc(Memory_LargePage, whole);
#ifdef MADV_HUGEPAGE
    if (block != nullptr) {
        madvise(block, whole, MADV_HUGEPAGE); // only advice: without it the block is as good
    }
#endif
    return block;
}
