#include "transfer/prefetch.h"

#include <atomic>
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

}  // namespace

Result<void> prefetchChunks(const std::vector<Chunk>& need, int parallel,
                            const ChunkDownload& download, Console& out, ProgressTicker& ticker) {
  BoundedQueue<Chunk> jobs(kQueueRoom);
  FirstError downloadErr;
  const auto total = static_cast<std::int64_t>(need.size());
  std::atomic<std::int64_t> done{0};

  // Asking the reporter to stop raises the ticker's stop, so the thread ends at its final
  // line whichever way it is ended: below, or by its destructor on any other way out.
  std::jthread reporter([&](std::stop_token stop) {
    std::stop_callback wake(stop, [&ticker] { ticker.stop(); });
    report(out, done, total, ticker);
  });

  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(parallel));
  for (int i = 0; i < parallel; ++i) {
    workers.emplace_back([&] {
      while (auto chunk = jobs.take()) {
        if (downloadErr.recorded()) continue;  // the call has failed: drain without a request
        if (auto r = download(*chunk); r) {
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
