// Spreading independent jobs over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace vesk {

// Calls work(i, worker) once for every i in [0, count), on up to `threads` threads (the
// calling one among them, never more than count), each taking the next unclaimed i in
// order. worker names the thread doing the call, 0 (the calling thread) to threads - 1, so
// a job may use state of its thread's own. When the system has no more threads to give,
// the ones running (and the calling one) do the rest. Returns once every call has returned.
void parallelFor(std::size_t count, std::size_t threads,
                 const std::function<void(std::size_t i, std::size_t worker)>& work);

}  // namespace vesk
