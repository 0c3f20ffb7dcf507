#include "transfer/prefetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/capture_console.h"
#include "support/stop_only_ticker.h"

namespace vesk {
namespace {

using test::CaptureConsole;

// A ticker the test drives: tick() hands the reporter one tick and returns once the
// reporter has printed for it.
class ManualTicker final : public ProgressTicker {
 public:
  Event wait() override {
    std::unique_lock lock(mu_);
    if (lastWasTick_) ++handled_;
    lastWasTick_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_ > 0 || stopped_; });
    if (pending_ > 0) {
      --pending_;
      lastWasTick_ = true;
      return Event::kTick;
    }
    return Event::kStop;
  }
  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void tick() {
    std::unique_lock lock(mu_);
    int target = ++issued_;
    ++pending_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return handled_ >= target; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0, issued_ = 0, handled_ = 0;
  bool lastWasTick_ = false, stopped_ = false;
};

std::vector<Chunk> chunks(int n) {
  std::vector<Chunk> out;
  for (int i = 0; i < n; ++i) out.push_back(Chunk{"h" + std::to_string(i), i + 1});
  return out;
}

// Records each hash requested, thread-safely.
struct Requests {
  std::mutex mu;
  std::multiset<std::string> seen;
  void add(const std::string& h) {
    std::lock_guard lock(mu);
    seen.insert(h);
  }
};

TEST(Prefetch, FastSetPrintsStartAndFinalLineOnly) {
  CaptureConsole out;
  ManualTicker ticker;
  Requests req;
  auto r = prefetchChunks(
      chunks(5), {.requests = 6},
      [&](const Chunk& c) -> Result<void> {
        req.add(c.sha256);
        return {};
      },
      out, ticker);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"Downloading chunks: 0/5", "Downloading chunks: 5/5"}));
  EXPECT_EQ(req.seen.size(), 5u);
}

// A reporter slow to see the stop (a busy machine) still prints its final line before the
// call returns, so the run's next line never comes before it.
TEST(Prefetch, TheFinalLineComesBeforeTheCallReturns) {
  CaptureConsole out;
  test::StopOnlyTicker ticker(std::chrono::milliseconds(50));
  auto r = prefetchChunks(
      chunks(3), {.requests = 2},
      [](const Chunk& c) -> Result<void> {
        (void)c;
        return {};
      },
      out, ticker);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"Downloading chunks: 0/3", "Downloading chunks: 3/3"}));
}

TEST(Prefetch, TicksReportTheCountReached) {
  CaptureConsole out;
  ManualTicker ticker;
  std::atomic<int> calls{0};
  // One worker, so the count at the moment of each tick is exact.
  auto r = prefetchChunks(
      chunks(40), {.requests = 1},
      [&](const Chunk&) -> Result<void> {
        int n = calls++;
        if (n > 0 && n % 10 == 0 && n < 40) ticker.tick();
        return {};
      },
      out, ticker);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"Downloading chunks: 0/40", "Downloading chunks: 10/40",
                                      "Downloading chunks: 20/40", "Downloading chunks: 30/40",
                                      "Downloading chunks: 40/40"}));
}

TEST(Prefetch, EveryHashOfALargeSetArrivesOnce) {
  for (int n : {3000, 2}) {  // more than the queue holds; fewer than the workers
    SCOPED_TRACE(n);
    CaptureConsole out;
    ManualTicker ticker;
    Requests req;
    auto r = prefetchChunks(
        chunks(n), {.requests = 6},
        [&](const Chunk& c) -> Result<void> {
          req.add(c.sha256 + " " + std::to_string(c.size));
          return {};
        },
        out, ticker);
    ASSERT_TRUE(r.has_value());
    std::multiset<std::string> want;  // each hash once, with its size
    for (const Chunk& c : chunks(n)) want.insert(c.sha256 + " " + std::to_string(c.size));
    EXPECT_EQ(req.seen, want);
    EXPECT_EQ(out.lines().back(),
              "Downloading chunks: " + std::to_string(n) + "/" + std::to_string(n));
  }
}

TEST(Prefetch, FirstErrorStopsFurtherDownloads) {
  CaptureConsole out;
  ManualTicker ticker;
  Requests req;
  std::vector<Chunk> need = {{"ok0", 1}, {"bad", 1}, {"ok1", 1}, {"bad2", 1}, {"ok2", 1}};
  auto r = prefetchChunks(
      need, {.requests = 1},
      [&](const Chunk& c) -> Result<void> {
        req.add(c.sha256);
        if (c.sha256.view().starts_with("bad"))
          return fail("GET https://x/chunks/ba/" + c.sha256 + ": 404 Not Found");
        return {};
      },
      out, ticker);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "GET https://x/chunks/ba/bad: 404 Not Found");
  EXPECT_EQ(req.seen, (std::multiset<std::string>{"ok0", "bad"}));
  EXPECT_EQ(out.lines().back(), "Downloading chunks: 1/5");
}

TEST(Prefetch, DownloadsUnderWayFinishAndCountAfterAFailure) {
  CaptureConsole out;
  ManualTicker ticker;
  std::atomic<int> ok{0};
  auto r = prefetchChunks(
      chunks(200), {.requests = 6},
      [&](const Chunk& c) -> Result<void> {
        if (c.sha256 == "h0") return fail("chunk h0 from https://x/chunks/h0/h0: hash mismatch");
        ++ok;
        return {};
      },
      out, ticker);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "chunk h0 from https://x/chunks/h0/h0: hash mismatch");
  EXPECT_EQ(out.lines().back(), "Downloading chunks: " + std::to_string(ok.load()) + "/200");
}

// Downloads under way: the first `peak` of them wait until that many are in at once, so the
// test sees the bound reached; the most ever in at once, and the bytes of the large ones
// (over 64 KiB) among them, are recorded.
class InFlightProbe {
 public:
  explicit InFlightProbe(int peak) : peak_(peak) {}
  Result<void> download(const Chunk& c) {
    std::unique_lock lock(mu_);
    ++count_;
    bytes_ += largeBytes(c);
    mostCount_ = std::max(mostCount_, count_);
    mostBytes_ = std::max(mostBytes_, bytes_);
    if (++started_ <= peak_) {
      cv_.notify_all();
      // A bound that never lets `peak` in at once fails here rather than hanging.
      if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= peak_; }))
        timedOut_ = true;
    }
    if (c.size == kAlone) aloneWith_ = std::max(aloneWith_, bytes_ - largeBytes(c));
    --count_;
    bytes_ -= largeBytes(c);
    return {};
  }
  static std::uint64_t largeBytes(const Chunk& c) {
    return bytesInFlight(c) > 64 * 1024 ? bytesInFlight(c) : 0;
  }
  static constexpr std::int64_t kAlone = 20 << 20;  // larger than the byte bound
  int mostCount() const { return mostCount_; }
  std::uint64_t mostBytes() const { return mostBytes_; }
  // The bytes of other large chunks under way while the one of kAlone bytes was.
  std::uint64_t aloneWith() const { return aloneWith_; }
  bool timedOut() const { return timedOut_; }

 private:
  const int peak_;
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0, mostCount_ = 0, started_ = 0;
  std::uint64_t bytes_ = 0, mostBytes_ = 0, aloneWith_ = 0;
  bool timedOut_ = false;
};

TEST(Prefetch, DownloadsUnderWayKeepToTheirCountAndBytes) {
  constexpr std::int64_t kMiB = 1 << 20;
  auto sized = [](int n, std::int64_t size, std::int64_t compressed = 0) {
    std::vector<Chunk> out;
    for (int i = 0; i < n; ++i) {
      Chunk c{"c" + std::to_string(i), size};
      c.compressedSize = compressed;
      out.push_back(c);
    }
    return out;
  };
  struct Case {
    const char* name;
    InFlight limits;
    std::vector<Chunk> need;
    int peak;  // the most at once
  };
  std::vector<Case> cases = {
      {"small chunks: the request count", {.requests = 64, .bytes = 16 * kMiB}, sized(300, 9000), 64},
      {"a count above six", {.requests = 8, .bytes = 16 * kMiB}, sized(40, 100), 8},
      {"large chunks: the bytes", {.requests = 64, .bytes = 16 * kMiB}, sized(30, 3 * kMiB), 5},
      {"copies count at their size", {.requests = 64, .bytes = 16 * kMiB},
       sized(30, 4 * kMiB, kMiB), 16},
      {"unknown sizes count as 1 MiB", {.requests = 64, .bytes = 4 * kMiB}, sized(20, 0), 4},
      // Large chunks fill the bytes; small ones take the other places meanwhile.
      {"small beside large", {.requests = 16, .bytes = 8 * kMiB}, [&] {
         std::vector<Chunk> mixed = sized(10, 4 * kMiB);
         for (Chunk& c : sized(100, 2000)) mixed.push_back(Chunk{"s" + c.sha256, c.size});
         return mixed;
       }(), 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CaptureConsole out;
    ManualTicker ticker;
    InFlightProbe probe(k.peak);
    auto r = prefetchChunks(
        k.need, k.limits, [&](const Chunk& c) { return probe.download(c); }, out, ticker);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(probe.timedOut());
    EXPECT_EQ(probe.mostCount(), k.peak);
    EXPECT_LE(probe.mostBytes(), k.limits.bytes);
  }
}

TEST(Prefetch, AChunkLargerThanTheByteBoundGoesWithoutOtherLargeOnes) {
  std::vector<Chunk> need;
  for (int i = 0; i < 50; ++i) need.push_back(Chunk{"c" + std::to_string(i), 100'000 + i});
  need.insert(need.begin() + 10, Chunk{"big", InFlightProbe::kAlone});
  CaptureConsole out;
  ManualTicker ticker;
  InFlightProbe probe(1);
  auto r = prefetchChunks(
      need, {.requests = 64, .bytes = 16 << 20}, [&](const Chunk& c) { return probe.download(c); },
      out, ticker);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(probe.aloneWith(), 0u);
  EXPECT_EQ(out.lines().back(), "Downloading chunks: 51/51");
}

TEST(Prefetch, EmptySetPrintsNothing) {
  CaptureConsole out;
  ManualTicker ticker;
  auto r = prefetchChunks(
      {}, {.requests = 6}, [](const Chunk&) -> Result<void> { return {}; }, out, ticker);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace vesk
