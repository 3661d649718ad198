// Large buffers on large pages, where the system has transparent huge pages.
#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

static const size_t Memory_LargePage = size_t(1) << 21;
static const size_t Memory_Line = 64;

void *Host_AllocLarge(size_t size) {
    if (size < Memory_LargePage) {
        // On whole cache lines: the transform's 64-byte loads split across two lines otherwise.
        return aligned_alloc(Memory_Line, (size + Memory_Line - 1) & ~(Memory_Line - 1));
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
