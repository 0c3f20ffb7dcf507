// An exclusive lock on a file, held by this process: flock on POSIX, LockFileEx on
// Windows. The system drops it when the holder closes it or ends, however it ends, so a
// crashed or killed holder never leaves a stale lock behind. The lock file itself is left
// in place: removing it would let a waiter lock the old file while a newcomer locks a new
// one under the same name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "platform/clock.h"

namespace vesk {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  bool held() const { return handle_ != kNone; }
  // Gives the lock up; harmless when nothing is held.
  void release();

  // Takes the lock on path without waiting; path is created if missing (never followed when
  // it is a symbolic link, never truncated or written). Nothing (no value) when another
  // process or another FileLock of this one holds it; an error when path cannot be opened
  // or locked for another reason, as "lock path: reason".
  static Result<std::optional<FileLock>> tryLock(const std::string& path);

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;  // fd on POSIX, HANDLE on Windows
};

// How long lockFileWaiting keeps trying, and the pause between two tries.
struct LockWait {
  std::chrono::nanoseconds total;
  std::chrono::nanoseconds poll;
};

// Takes the lock on path, trying again after each pause (taken through clock) while another
// holder has it and less than wait.total has passed since the first try. Nothing when the
// lock stayed taken; an error as tryLock gives it.
Result<std::optional<FileLock>> lockFileWaiting(const std::string& path, Clock& clock,
                                                LockWait wait);

}  // namespace vesk
