#include "platform/process_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesk {

void settleHeapForLargeBuffers() {
#if defined(__GLIBC__)
  // glibc's default threshold, fixed: setting it turns the sliding threshold off.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace vesk
