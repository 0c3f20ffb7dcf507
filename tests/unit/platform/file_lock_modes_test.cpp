// How file locks of the two modes meet, and that a holding process frees its lock when it
// dies, the same on every platform (flock on POSIX, LockFileEx on Windows).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/run_lock.h"
#include "support/file_lock_checks.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::hold;
using test::name;
using test::takes;
using test::TempDir;

// Shared holders keep out only exclusive ones; an exclusive holder keeps out every other.
// Two descriptors or handles of one process are two holders, as two processes are.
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
      // stop() sends SIGTERM (on Windows it terminates with the status that shows); a
      // holder that ended by itself would give its own status.
      ASSERT_EQ(holder.stop(), 128 + SIGTERM) << "the holder must die, not exit by itself";
    }
    EXPECT_TRUE(takes(path));
  }
}

}  // namespace
}  // namespace vesk
