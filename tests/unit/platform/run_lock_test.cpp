// The run lock on POSIX: exclusive between holders, free again once released, and free once
// a holding process has died, whatever way it died.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// True when the lock on path was taken; fails the test on an error.
bool takes(const std::string& path) {
  auto lock = FileLock::tryLock(path);
  EXPECT_TRUE(lock) << lock.error().message();
  return lock && lock->has_value();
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

// A real second process holds the lock; killed without a chance to clean up, it leaves the
// lock free.
TEST(FileLock, DiesWithItsProcess) {
  TempDir dir;
  const std::string path = dir / "lock";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  {
    test::ProcessSpec spec;
    spec.argv = {VESK_LOCK_HOLDER, path};
    spec.passFds = {ready[1]};
    test::Process holder(spec);
    ::close(ready[1]);
    char line[16] = {};
    ssize_t n;
    do {
      n = ::read(ready[0], line, sizeof line - 1);
    } while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    ASSERT_EQ(std::string(line, n > 0 ? n : 0), "locked\n") << "the holder did not lock";

    EXPECT_FALSE(takes(path));
    const int status = holder.stop();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the holder must die, not exit cleanly";
  }
  EXPECT_TRUE(takes(path));
}

}  // namespace
}  // namespace vesk
