// How the process's heap is arranged.
#pragma once

namespace vesk {

// Called once at start, before any thread. glibc gives each thread that allocates a heap of
// its own (up to eight per core), each keeping the pages it has freed; with a hundred
// download workers that is tens of MiB held for nothing, so the heaps are bounded. (A fixed
// mmap threshold, which would map and unmap every buffer of 128 KiB and more, was measured
// to cost more time than the memory it saves.) Does nothing where the heap has no such
// setting.
void settleHeapForLargeBuffers();

}  // namespace vesk
