#include "platform/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk {

void parallelFor(std::size_t count, std::size_t threads,
                 const std::function<void(std::size_t i, std::size_t worker)>& work) {
  std::atomic<std::size_t> next{0};
  auto worker = [&](std::size_t w) {
    for (std::size_t i = next++; i < count; i = next++) work(i, w);
  };
  std::vector<std::jthread> pool;
  const std::size_t n = std::max<std::size_t>(1, std::min(threads, count));
  for (std::size_t w = 1; w < n; ++w) {
    try {
      pool.emplace_back(worker, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker(0);
}

}  // namespace vesk
