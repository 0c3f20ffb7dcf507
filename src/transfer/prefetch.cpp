#include "transfer/prefetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk {
namespace {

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

// A chunk of a count of bytes on the wire (a chunk's compressed size where it has a copy,
// else its size) that is not this much is small: its download costs a request more than
// bytes. Small chunks are held by the count of downloads only; the byte bound is for large
// ones.
constexpr std::uint64_t kSmallChunk = 64 * 1024;

// A chunk whose size the manifest does not give counts as one of the publisher's usual size.
constexpr std::uint64_t kUnsizedInFlight = std::uint64_t{1} << 20;

// Which chunk each worker downloads next. Large chunks go in the order given while their
// bytes fit under the bound (one larger than the bound alone; the bound is lower while small
// chunks are left); while they do not, small ones go, also in the order given. So a run of small chunks is not held by the round trip
// alone (each costs a request, whatever its size) nor one of large chunks by the rate: the
// small ones complete while the large ones fill the line. After stop(), nothing more is
// handed out.
class Schedule {
 public:
  Schedule(const std::vector<Chunk>& need, const InFlight& limits)
      : need_(need), room_(limits.bytes), roomBesideSmall_(limits.bytesBesideSmall) {
    for (std::size_t i = 0; i < need.size(); ++i) {
      (bytesInFlight(need[i]) > kSmallChunk ? large_ : small_).push_back(i);
    }
  }

  // The next chunk to download, waiting while only large chunks are left and none fits;
  // nothing once every chunk has been handed out or the schedule was stopped.
  std::optional<std::size_t> next() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopped_) return std::nullopt;
      if (nextLarge_ < large_.size() && fits(bytesInFlight(need_[large_[nextLarge_]]))) {
        const std::size_t i = large_[nextLarge_++];
        used_ += bytesInFlight(need_[i]);
        passOnRoom();
        return i;
      }
      if (nextSmall_ < small_.size()) {
        const std::size_t i = small_[nextSmall_++];
        // The last small one raises the bound for the large ones still to go.
        if (nextSmall_ == small_.size()) passOnRoom();
        return i;
      }
      if (nextLarge_ == large_.size()) return std::nullopt;
      cv_.wait(lock);
    }
  }

  // The download of need[i] has ended, either way.
  void finished(std::size_t i) {
    const std::uint64_t n = bytesInFlight(need_[i]);
    if (n <= kSmallChunk) return;
    std::lock_guard lock(mu_);
    used_ -= n;
    passOnRoom();
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  // Wakes one waiting worker when the next large chunk fits; it passes the room on in turn.
  // Waking every waiter at each change would wake a hundred threads for one download. Once
  // every chunk is handed out, the waiters are told all at once, and end.
  void passOnRoom() {
    if (nextLarge_ == large_.size()) {
      if (nextSmall_ == small_.size()) cv_.notify_all();
    } else if (fits(bytesInFlight(need_[large_[nextLarge_]]))) {
      cv_.notify_one();
    }
  }

  bool fits(std::uint64_t n) const {
    const std::uint64_t room = nextSmall_ < small_.size() ? roomBesideSmall_ : room_;
    return used_ == 0 || n <= room - std::min(used_, room);
  }

  const std::vector<Chunk>& need_;
  const std::uint64_t room_;
  const std::uint64_t roomBesideSmall_;
  std::vector<std::size_t> large_, small_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t nextLarge_ = 0, nextSmall_ = 0;
  std::uint64_t used_ = 0;  // bytes of the large chunks under way
  bool stopped_ = false;
};

// The first download error of the call; set once.
class FirstError {
 public:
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

std::uint64_t bytesInFlight(const Chunk& chunk) {
  if (chunk.size <= 0) return kUnsizedInFlight;
  if (chunk.compressedSize > 0) return static_cast<std::uint64_t>(chunk.compressedSize);
  return static_cast<std::uint64_t>(chunk.size);
}

Result<void> prefetchChunks(const std::vector<Chunk>& need, const InFlight& limits,
                            const ChunkDownload& download, Console& out, ProgressTicker& ticker) {
  Schedule schedule(need, limits);
  FirstError downloadErr;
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
  for (std::size_t w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      while (auto i = schedule.next()) {
        auto r = download(need[*i]);
        schedule.finished(*i);
        if (r) {
          done.fetch_add(1);
        } else {
          // The call has failed: no download starts after this one; those under way end.
          downloadErr.record(std::move(r.error()));
          schedule.stop();
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  // Without a bound: a console that blocks the reporter would block the run's next line
  // just the same.
  reporter.request_stop();
  reporter.join();

  if (auto err = downloadErr.take()) return fail(std::move(*err));
  return {};
}

}  // namespace vesk
