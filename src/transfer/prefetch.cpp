#include "transfer/prefetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "transfer/bounded_queue.h"

namespace vesk {
namespace {

constexpr std::size_t kQueueRoom = 1024;

void printProgress(Console& out, std::int64_t done, std::int64_t total) {
  out.line("Downloading chunks: " + std::to_string(done) + "/" + std::to_string(total));
}

// The first line at once, one per tick, and the final one once the ticker stops.
void report(Console& out, const std::atomic<std::int64_t>& done, std::int64_t total,
            ProgressTicker& ticker) {
  if (total == 0) return;
  printProgress(out, 0, total);
  while (ticker.wait() == ProgressTicker::Event::kTick) printProgress(out, done.load(), total);
  printProgress(out, done.load(), total);
}

// The first download error of the call; set once, tested before each download.
class FirstError {
 public:
  bool recorded() {
    std::lock_guard lock(mu_);
    return err_.has_value();
  }
  void record(Error e) {
    std::lock_guard lock(mu_);
    if (!err_) err_ = std::move(e);
  }
  // Read only after every worker has ended.
  std::optional<Error> take() { return std::move(err_); }

 private:
  std::mutex mu_;
  std::optional<Error> err_;
};

// The bytes of the downloads under way, kept under a bound.
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t room) : room_(room) {}
  // Waits until n more bytes fit, or nothing is under way.
  void take(std::uint64_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return used_ == 0 || n <= room_ - std::min(used_, room_); });
    used_ += n;
  }
  void give(std::uint64_t n) {
    {
      std::lock_guard lock(mu_);
      used_ -= n;
    }
    cv_.notify_all();
  }

 private:
  const std::uint64_t room_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t used_ = 0;
};

// A chunk whose size the manifest does not give counts as one of the publisher's usual size.
constexpr std::uint64_t kUnsizedInFlight = std::uint64_t{1} << 20;

}  // namespace

std::uint64_t bytesInFlight(const Chunk& chunk) {
  if (chunk.size <= 0) return kUnsizedInFlight;
  if (chunk.compressedSize > 0) return static_cast<std::uint64_t>(chunk.compressedSize);
  return static_cast<std::uint64_t>(chunk.size);
}

Result<void> prefetchChunks(const std::vector<Chunk>& need, const InFlight& limits,
                            const ChunkDownload& download, Console& out, ProgressTicker& ticker) {
  BoundedQueue<Chunk> jobs(kQueueRoom);
  FirstError downloadErr;
  ByteBudget budget(limits.bytes);
  const auto total = static_cast<std::int64_t>(need.size());
  std::atomic<std::int64_t> done{0};

  // Asking the reporter to stop raises the ticker's stop, so the thread ends at its final
  // line whichever way it is ended: below, or by its destructor on any other way out.
  std::jthread reporter([&](std::stop_token stop) {
    std::stop_callback wake(stop, [&ticker] { ticker.stop(); });
    report(out, done, total, ticker);
  });

  // No more workers than chunks: each costs a thread and its stack.
  const auto workerCount = static_cast<std::size_t>(
      std::clamp<std::int64_t>(total, 1, std::max(limits.requests, 1)));
  std::vector<std::thread> workers;
  workers.reserve(workerCount);
  for (std::size_t i = 0; i < workerCount; ++i) {
    workers.emplace_back([&] {
      while (auto chunk = jobs.take()) {
        if (downloadErr.recorded()) continue;  // the call has failed: drain without a request
        const std::uint64_t bytes = bytesInFlight(*chunk);
        budget.take(bytes);
        // Tested again: the wait for room may have outlasted another download's failure.
        if (downloadErr.recorded()) {
          budget.give(bytes);
          continue;
        }
        auto r = download(*chunk);
        budget.give(bytes);
        if (r) {
          done.fetch_add(1);
        } else {
          downloadErr.record(std::move(r.error()));
        }
      }
    });
  }

  for (const Chunk& c : need) jobs.put(c);
  jobs.close();
  for (std::thread& w : workers) w.join();
  // Without a bound: a console that blocks the reporter would block the run's next line
  // just the same.
  reporter.request_stop();
  reporter.join();

  if (auto err = downloadErr.take()) return fail(std::move(*err));
  return {};
}

}  // namespace vesk
