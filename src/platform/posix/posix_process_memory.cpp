#include "platform/process_memory.h"

// Any C library header defines __GLIBC__ where the library is glibc; without one the test
// below would always fail.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesk {

void settleHeapForLargeBuffers() {
#if defined(__GLIBC__)
  // One heap per thread that allocates (up to eight per core) keeps what each has freed: with
  // a hundred download workers that is tens of MiB held for nothing. Their allocations are
  // small and brief, so two heaps serve them without a measurable wait.
  (void)mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace vesk
