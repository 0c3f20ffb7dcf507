#include "platform/run_lock.h"

#include <utility>

namespace vesk {

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)),
      path_(std::move(other.path_)),
      mode_(other.mode_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
  }
  return *this;
}

Result<std::optional<FileLock>> lockFileWaiting(const std::string& path, Clock& clock,
                                                LockWait wait, LockMode mode) {
  const auto start = clock.now();
  for (;;) {
    auto lock = FileLock::tryLock(path, mode);
    if (!lock || lock->has_value()) return lock;
    if (clock.now() - start >= wait.total) return std::optional<FileLock>{};
    clock.sleep(wait.poll);
  }
}

}  // namespace vesk
