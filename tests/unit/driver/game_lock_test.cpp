// One updater per game folder: a second one waits, in simulated time, for the first to let
// go, and gives up with a message that names the folder.
#include "driver/game_lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/path.h"
#include "support/fake_clock.h"
#include "support/memory_file_system.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that runs a hook at each pause, so a test can act while the waiter waits.
class HookedClock final : public Clock {
 public:
  std::function<void(int)> onSleep;  // given the pause's number, from 1
  std::chrono::system_clock::time_point now() override { return inner.now(); }
  void sleep(std::chrono::nanoseconds d) override {
    inner.sleep(d);
    if (onSleep) onSleep(static_cast<int>(inner.sleeps().size()));
  }
  test::FakeClock inner;
};

// The other updater is another lock taken through the same file system.
class GameLock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs.mkdirAll(gameDir, 0755)); }

  test::MemoryFileSystem fs;
  const std::string gameDir = "/games/vesk";
  const GameFolder folder = GameFolder::at(gameDir);
  const std::string lockPath = joinPath({gameDir, kGameLockName});

  FileLock holdFromElsewhere() {
    auto held = fs.tryLock(lockPath, LockMode::kExclusive);
    EXPECT_TRUE(held && held->has_value());
    return held && held->has_value() ? std::move(**held) : FileLock{};
  }
};

TEST_F(GameLock, FreeFolderIsTakenAtOnce) {
  test::FakeClock clock;
  auto lock = lockGameFolder(fs, folder, clock);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(lock->held());
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_FALSE(fs.tryLock(lockPath, LockMode::kShared)->has_value())
      << "the run's lock is exclusive";
}

TEST_F(GameLock, GivesUpAfterTheWaitNamingTheFolder) {
  FileLock other = holdFromElsewhere();
  test::FakeClock clock;
  auto lock = lockGameFolder(fs, folder, clock);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "another update is running in " + gameDir);
  // Polled every 100 ms until 5 s had passed: 50 pauses, the last one ending the wait.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::microseconds>(50, milliseconds(100)));
}

TEST_F(GameLock, TakenWhenTheOtherLetsGoWithinTheWait) {
  FileLock other = holdFromElsewhere();
  HookedClock clock;
  clock.onSleep = [&](int n) {
    if (n == 3) other.release();
  };
  auto lock = lockGameFolder(fs, folder, clock, LockWait{seconds(5), milliseconds(250)});
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(clock.inner.sleeps(), std::vector<std::chrono::microseconds>(3, milliseconds(250)));
}

TEST_F(GameLock, LockFileErrorsArePassedOn) {
  test::FakeClock clock;
  auto lock = lockGameFolder(fs, GameFolder::at(gameDir + "/missing"), clock);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(),
            "lock " + gameDir + "/missing/" + kGameLockName + ": No such file or directory");
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace vesk
