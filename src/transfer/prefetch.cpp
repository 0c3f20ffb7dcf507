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
// How long the call waits for the reporter's final line before it returns regardless.
constexpr std::chrono::milliseconds kReporterGrace{1000};

// What the reporter reads. Shared with it, because it may outlive the prefetch call.
struct Progress {
  std::int64_t total = 0;
  std::atomic<std::int64_t> done{0};
};

void printProgress(Console& out, std::int64_t done, std::int64_t total) {
  out.line("Downloading chunks: " + std::to_string(done) + "/" + std::to_string(total));
}

void startReporter(std::shared_ptr<Progress> progress, std::shared_ptr<ProgressTicker> ticker,
                   Console& out) {
  std::thread([progress, ticker, &out] {
    if (progress->total > 0) {
      printProgress(out, 0, progress->total);
      while (ticker->wait() == ProgressTicker::Event::kTick) {
        printProgress(out, progress->done.load(), progress->total);
      }
      printProgress(out, progress->done.load(), progress->total);
    }
    ticker->finished();
  }).detach();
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

Result<void> prefetchChunks(const std::vector<ChunkRef>& need, int parallel,
                            const ChunkDownload& download, Console& out,
                            std::shared_ptr<ProgressTicker> ticker) {
  BoundedQueue<ChunkRef> jobs(kQueueRoom);
  FirstError dl_err;
  auto progress = std::make_shared<Progress>();
  progress->total = static_cast<std::int64_t>(need.size());

  startReporter(progress, ticker, out);

  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(parallel));
  for (int i = 0; i < parallel; ++i) {
    workers.emplace_back([&] {
      while (auto chunk = jobs.take()) {
        if (dl_err.recorded()) continue;  // the call has failed: drain without a request
        if (auto r = download(*chunk); r) {
          progress->done.fetch_add(1);
        } else {
          dl_err.record(std::move(r.error()));
        }
      }
    });
  }

  for (const ChunkRef& c : need) jobs.put(c);
  jobs.close();
  for (std::thread& w : workers) w.join();
  ticker->stop();
  (void)ticker->waitFinishedFor(kReporterGrace);

  if (auto err = dl_err.take()) return fail(std::move(*err));
  return {};
}

}  // namespace vesk
