// Another process holding a lock: tests/programs/lock_holder.cpp, started and waited for
// until it says it holds the lock, and killed when this ends (SIGTERM, on Windows
// TerminateProcess: no clean-up, so what frees the lock then is the process's end).
#pragma once

#include <memory>
#include <string>

#include "platform/run_lock.h"
#include "support/process.h"

namespace vesk::test {

class LockHolder {
 public:
  // Starts the holder on path in mode and returns once it holds the lock or has ended
  // without it (then holding() is false and the test has a failure).
  LockHolder(const std::string& path, LockMode mode);
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool holding() const { return holding_; }
  // Kills the holder and returns its status as Process::stop() does: 143 when the kill
  // ended it, on both systems.
  int stop() { return process_ ? process_->stop() : -1; }

 private:
  std::unique_ptr<Process> process_;
  bool holding_ = false;
};

}  // namespace vesk::test
