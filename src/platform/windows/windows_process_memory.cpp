#include "platform/process_memory.h"

namespace vesk {

// The Windows heap returns large blocks to the system on its own.
void settleHeapForLargeBuffers() {}

}  // namespace vesk
