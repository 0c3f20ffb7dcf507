// A lock on a file, held by this process: flock on POSIX, LockFileEx on Windows. Exclusive,
// or shared with other shared holders (and then keeping exclusive ones out). The system
// drops it when the holder closes it or ends, however it ends, so a crashed or killed
// holder never leaves a stale lock behind. The lock file itself is left in place: removing
// it would let a waiter lock the old file while a newcomer locks a new one under the same
// name. The run takes its locks through FileSystem::tryLock, so a file system of its own
// (a test's) can hold them too.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "platform/clock.h"

namespace vesk {

class FileSystem;

enum class LockMode { kExclusive, kShared };

// One lock that a file system has granted, given up when destroyed.
class LockHold {
 public:
  virtual ~LockHold() = default;
  // As FileLock::tryMakeExclusive says, for a lock still held. The FileLock destroys the
  // hold at once unless the answer is true.
  virtual Result<bool> makeExclusive() = 0;
};

class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(std::unique_ptr<LockHold> hold) : hold_(std::move(hold)) {}

  bool held() const { return hold_ != nullptr; }
  // Gives the lock up; harmless when nothing is held.
  void release() { hold_.reset(); }

  // The system's own lock, which the platform's FileSystem::tryLock takes: the lock on path
  // in mode, without waiting; path is created if missing (never followed when it is a
  // symbolic link, never truncated or written). Nothing (no value)
  // when another process or another FileLock of this one holds it in a mode that excludes
  // ours (an exclusive lock excludes every other; shared ones exclude only exclusive ones);
  // an error when path cannot be opened or locked for another reason, as "lock path: reason".
  static Result<std::optional<FileLock>> tryLock(const std::string& path,
                                                 LockMode mode = LockMode::kExclusive);

  // Makes a held shared lock exclusive, without waiting: true when it is exclusive now
  // (also when it already was). False when another holder keeps it from being so, and an
  // error ("lock path: reason") when the system refuses for another reason; in both cases
  // the shared lock is gone too and nothing is held any more (POSIX drops a shared flock
  // before it asks for the exclusive one, and Windows cannot convert a lock at all, so it
  // is unlocked first), and another shared holder may then make its own exclusive. So this
  // is for the holder's very end. False when nothing is held.
  Result<bool> tryMakeExclusive();

 private:
  std::unique_ptr<LockHold> hold_;
};

// How long lockFileWaiting keeps trying, and the pause between two tries.
struct LockWait {
  std::chrono::nanoseconds total;
  std::chrono::nanoseconds poll;
};

// Takes the lock on path in mode through fs, trying again after each pause (taken through
// clock) while another holder keeps it from us and less than wait.total has passed since the
// first try. Nothing when the lock stayed taken; an error as tryLock gives it.
Result<std::optional<FileLock>> lockFileWaiting(FileSystem& fs, const std::string& path,
                                                Clock& clock,
                                                LockWait wait,
                                                LockMode mode = LockMode::kExclusive);

}  // namespace vesk
