// The beat of the download progress line: a tick once a second until stopped. Tests use a
// ticker they drive by hand, so the lines printed do not depend on the machine's speed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk {

class ProgressTicker {
 public:
  enum class Event { kTick, kStop };
  virtual ~ProgressTicker() = default;
  // Blocks until the next tick is due or stop() has been called (stop wins once raised;
  // a tick and the stop due together may come in either order).
  virtual Event wait() = 0;
  // Raises the one-shot stop signal. Safe from any thread.
  virtual void stop() = 0;
};

// Ticks every period of real time, counted from its creation.
class IntervalTicker final : public ProgressTicker {
 public:
  explicit IntervalTicker(std::chrono::steady_clock::duration period = std::chrono::seconds(1))
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}

  Event wait() override {
    std::unique_lock lock(mu_);
    if (cv_.wait_until(lock, next_, [&] { return stopped_; })) return Event::kStop;
    next_ += period_;
    return Event::kTick;
  }

  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  const std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace vesk
