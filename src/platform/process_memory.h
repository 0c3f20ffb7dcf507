// How the process's heap treats large blocks.
#pragma once

namespace vesk {

// Called once at start, before any thread. The downloads hand body buffers of up to a few
// hundred KiB between threads; glibc raises its mmap threshold each time such a block is
// freed, after which blocks of that size come from per-thread heaps that keep their pages.
// With a fixed threshold they are mapped and unmapped, so peak memory stays a few MiB lower
// and does not grow with the number of threads; the number of heaps is bounded for the same
// reason. Does nothing where the heap has no such setting.
void settleHeapForLargeBuffers();

}  // namespace vesk
