// Small checks shared by the file lock tests of every platform.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/run_lock.h"

namespace vesk::test {

// True when the lock on path was taken in mode (and given up again); fails the test on an
// error.
inline bool takes(const std::string& path, LockMode mode = LockMode::kExclusive) {
  auto lock = FileLock::tryLock(path, mode);
  EXPECT_TRUE(lock) << lock.error().message();
  return lock && lock->has_value();
}

// A lock that the test needs to hold; an empty one (and a failure) when it is not had.
inline FileLock hold(const std::string& path, LockMode mode) {
  auto lock = FileLock::tryLock(path, mode);
  EXPECT_TRUE(lock && lock->has_value()) << (lock ? "taken elsewhere" : lock.error().message());
  return lock && lock->has_value() ? std::move(**lock) : FileLock{};
}

inline const char* name(LockMode mode) {
  return mode == LockMode::kShared ? "shared" : "exclusive";
}

}  // namespace vesk::test
