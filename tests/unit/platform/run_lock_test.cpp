// The run lock on POSIX: exclusive until released, and what stands at its path is never
// followed. How the modes meet, and a holding process that dies, are in
// file_lock_modes_test.cpp, shared with Windows.
#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "support/file_lock_checks.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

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

}  // namespace
}  // namespace vesk
