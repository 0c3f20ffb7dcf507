// The run lock on POSIX: exclusive, or shared between shared holders, free again once
// released, and free once a holding process has died, whatever way it died.
#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>

#include "support/lock_holder.h"
#include "support/file_lock_checks.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

using test::hold;
using test::name;
using test::takes;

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
      // stop() gives 128 + the signal for a child a signal ended.
      ASSERT_EQ(holder.stop(), 128 + SIGTERM) << "the holder must die, not exit by itself";
    }
    EXPECT_TRUE(takes(path));
  }
}

}  // namespace
}  // namespace vesk
