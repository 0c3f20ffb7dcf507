#include "platform/run_lock.h"

#include "platform/file_system.h"

namespace vesk {

Result<bool> FileLock::tryMakeExclusive() {
  if (!hold_) return false;
  auto exclusive = hold_->makeExclusive();
  if (!exclusive || !*exclusive) release();
  return exclusive;
}

Result<std::optional<FileLock>> lockFileWaiting(FileSystem& fs, const std::string& path,
                                                Clock& clock, LockWait wait, LockMode mode) {
  const auto start = clock.now();
  for (;;) {
    auto lock = fs.tryLock(path, mode);
    if (!lock || lock->has_value()) return lock;
    if (clock.now() - start >= wait.total) return std::optional<FileLock>{};
    clock.sleep(wait.poll);
  }
}

}  // namespace vesk
