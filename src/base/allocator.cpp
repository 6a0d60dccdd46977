#include "base/allocator.h"

// Any C library header defines __GLIBC__ for glibc; the test below needs one first.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orv {

void keepAllocatorFromHoarding() {
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to the size of every mapped block freed (up to
    // 32 MiB), after which multi-MiB chunk and decode buffers come from the thread's arena
    // and stay there once freed, one arena's worth per thread. A fixed threshold keeps
    // them mapped and unmapped on free; few arenas keep the small blocks' leftovers few.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 4);
#endif
    // The Windows heap (which MinGW's malloc uses) already gives blocks above about
    // 512 KiB their own virtual allocation and releases it on free; so does wine's.
}

}  // namespace orv
