// The run lock on POSIX: exclusive, or shared between shared holders, free again once
// released, and free once a holding process has died, whatever way it died.
#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// True when the lock on path was taken in mode (and given up again); fails the test on an
// error.
bool takes(const std::string& path, LockMode mode = LockMode::kExclusive) {
  auto lock = FileLock::tryLock(path, mode);
  EXPECT_TRUE(lock) << lock.error().message();
  return lock && lock->has_value();
}

// A lock that the test needs to hold; an empty one (and a failure) when it is not had.
FileLock hold(const std::string& path, LockMode mode) {
  auto lock = FileLock::tryLock(path, mode);
  EXPECT_TRUE(lock && lock->has_value()) << (lock ? "taken elsewhere" : lock.error().message());
  return lock && lock->has_value() ? std::move(**lock) : FileLock{};
}

const char* name(LockMode mode) {
  return mode == LockMode::kShared ? "shared" : "exclusive";
}

TEST(FileLock, ExclusiveUntilReleased) {
  TempDir dir;
  const std::string path = dir / "vesk-updater.lock";
  auto first = FileLock::tryLock(path);
  ASSERT_TRUE(first && first->has_value());

  EXPECT_FALSE(takes(path)) << "a second holder while the first has it";
  FileLock moved = std::move(**first);
  EXPECT_FALSE(takes(path)) << "moving the lock must not drop it";

  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(takes(path));
  EXPECT_TRUE(test::exists(path)) << "the lock file stays for the next holder";
}

// The lock file is only opened: content and permission bits of an existing one stay.
TEST(FileLock, LeavesAnExistingFileAsItIs) {
  TempDir dir;
  const std::string path = dir / "lock";
  test::writeFile(path, "keep");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(takes(path));
  EXPECT_EQ(test::readFile(path), "keep");
}

// What stands at the lock path is never followed or waited on: a link to a file elsewhere,
// or a FIFO that would block the open until someone writes to it.
TEST(FileLock, RefusesLinksAndOtherNonFiles) {
  TempDir dir;
  test::writeFile(dir / "victim", "precious");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "link", "Too many levels of symbolic links"},
      {dir / "fifo", "not a regular file"},
      {dir / "missing/lock", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto lock = FileLock::tryLock(c.path);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "lock " + c.path + ": " + c.reason);
  }
  EXPECT_EQ(test::readFile(dir / "victim"), "precious");
}

// Shared holders keep out only exclusive ones; an exclusive holder keeps out every other.
// Two descriptors of one process are two holders, as two processes are.
TEST(FileLock, SharedHoldersKeepOutOnlyExclusiveOnes) {
  struct Case {
    LockMode held;
    LockMode asked;
    bool taken;
  };
  const Case cases[] = {
      {LockMode::kShared, LockMode::kShared, true},
      {LockMode::kShared, LockMode::kExclusive, false},
      {LockMode::kExclusive, LockMode::kShared, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.asked)) + " while " + name(c.held) + " is held");
    TempDir dir;
    const std::string path = dir / "cache.lock";
    FileLock first = hold(path, c.held);
    EXPECT_EQ(takes(path, c.asked), c.taken);
    first.release();
    EXPECT_TRUE(takes(path)) << "free again once the holder lets go";
  }
}

// The holder that ends last finds itself alone and gets the lock exclusively; one that ends
// while another still holds it shared gets nothing and holds nothing afterwards, so the
// other one, ending after it, is alone then.
TEST(FileLock, OnlyASoleSharedHolderMakesItExclusive) {
  TempDir dir;
  const std::string path = dir / "cache.lock";
  FileLock first = hold(path, LockMode::kShared);
  FileLock second = hold(path, LockMode::kShared);

  auto crowded = first.tryMakeExclusive();
  ASSERT_TRUE(crowded) << crowded.error().message();
  EXPECT_FALSE(*crowded);
  EXPECT_FALSE(first.held()) << "a failed try leaves nothing held";
  EXPECT_FALSE(takes(path)) << "the other shared holder keeps its lock";

  auto alone = second.tryMakeExclusive();
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_TRUE(*alone);
  EXPECT_TRUE(second.held());
  EXPECT_FALSE(takes(path, LockMode::kShared)) << "exclusive now: no newcomer shares it";
  auto again = second.tryMakeExclusive();
  EXPECT_TRUE(again && *again) << "an exclusive lock stays exclusive";

  FileLock none;
  auto nothing = none.tryMakeExclusive();
  EXPECT_TRUE(nothing && !*nothing) << "nothing held, nothing made exclusive";
}

// A real second process holds the lock, exclusive or shared: it keeps this process out as
// its mode says (a shared lock of ours cannot be made exclusive beside its shared one), and
// killed without a chance to clean up, it leaves the lock free.
TEST(FileLock, DiesWithItsProcess) {
  for (LockMode mode : {LockMode::kExclusive, LockMode::kShared}) {
    SCOPED_TRACE(name(mode));
    TempDir dir;
    const std::string path = dir / "lock";
    {
      test::LockHolder holder(path, mode);
      ASSERT_TRUE(holder.holding());
      EXPECT_FALSE(takes(path));
      EXPECT_EQ(takes(path, LockMode::kShared), mode == LockMode::kShared);
      if (mode == LockMode::kShared) {
        FileLock ours = hold(path, LockMode::kShared);
        auto made = ours.tryMakeExclusive();
        EXPECT_TRUE(made && !*made);
      }
      const int status = holder.stop();
      ASSERT_TRUE(WIFSIGNALED(status)) << "the holder must die, not exit cleanly";
    }
    EXPECT_TRUE(takes(path));
  }
}

}  // namespace
}  // namespace vesk
