// The run lock on Windows (LockFileEx): exclusive, or shared between shared holders, free
// again once released, and free once a holding process has been killed.
#include "platform/run_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/file_lock_checks.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

using test::hold;
using test::name;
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

// A real second process holds the lock, exclusive or shared: it keeps this process out as
// its mode says (a shared lock of ours cannot be made exclusive beside its shared one), and
// terminated without a chance to clean up, it leaves the lock free.
TEST(WindowsFileLock, DiesWithItsProcess) {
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
      ASSERT_EQ(holder.stop(), 143) << "the holder must be terminated, not end by itself";
    }
    EXPECT_TRUE(takes(path));
  }
}

}  // namespace
}  // namespace vesk
