// A progress ticker that never ticks: the reporter prints its first and its final line only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "transfer/progress_ticker.h"

namespace vesk::test {

class StopOnlyTicker final : public ProgressTicker {
 public:
  // lateBy: how long after the stop the reporter is woken, as on a busy machine.
  explicit StopOnlyTicker(std::chrono::milliseconds lateBy = std::chrono::milliseconds(0))
      : lateBy_(lateBy) {}
  Event wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_; });
    lock.unlock();
    if (lateBy_.count() > 0) std::this_thread::sleep_for(lateBy_);
    return Event::kStop;
  }
  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
 private:
  const std::chrono::milliseconds lateBy_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace vesk::test
