// The run lock on Windows (LockFileEx): exclusive until released, and a missing folder is
// an error. How the modes meet, and a holding process that dies, are in
// file_lock_modes_test.cpp, shared with POSIX.
#include "platform/run_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/file_lock_checks.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

using test::takes;

TEST(WindowsFileLock, ExclusiveUntilReleased) {
  TempDir dir;
  const std::string path = dir / "vesk-updater.lock";
  test::writeFile(path, "keep");
  auto first = FileLock::tryLock(path);
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().message());

  EXPECT_FALSE(takes(path)) << "a second holder while the first has it";
  FileLock moved = std::move(**first);
  EXPECT_FALSE(takes(path)) << "moving the lock must not drop it";
  EXPECT_EQ(test::readFile(path), "keep") << "others can still read the locked file's name";

  moved.release();
  EXPECT_TRUE(takes(path));
  EXPECT_EQ(test::readFile(path), "keep");
}

TEST(WindowsFileLock, MissingFolderIsAnError) {
  TempDir dir;
  const std::string path = dir.path() + "\\missing\\lock";
  auto lock = FileLock::tryLock(path);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().message().starts_with("lock " + path + ": ")) << lock.error().message();
  EXPECT_EQ(lock.error().osCode(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace vesk
