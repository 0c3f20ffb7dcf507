// One updater per game folder: a second one waits, in simulated time, for the first to let
// go, and gives up with a message that names the folder.
#include "driver/game_lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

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

class GameLock : public ::testing::Test {
 protected:
  test::TempDir game;
  const GameFolder folder = GameFolder::at(game.path());
  const std::string lockPath = game / kGameLockName;

  FileLock holdFromElsewhere() {
    auto held = FileLock::tryLock(lockPath);
    EXPECT_TRUE(held && held->has_value());
    return held && held->has_value() ? std::move(**held) : FileLock{};
  }
};

TEST_F(GameLock, FreeFolderIsTakenAtOnce) {
  test::FakeClock clock;
  auto lock = lockGameFolder(folder, clock);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(lock->held());
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_FALSE(FileLock::tryLock(lockPath)->has_value()) << "the run's lock is exclusive";
}

TEST_F(GameLock, GivesUpAfterTheWaitNamingTheFolder) {
  FileLock other = holdFromElsewhere();
  test::FakeClock clock;
  auto lock = lockGameFolder(folder, clock);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "another update is running in " + game.path());
  // Polled every 100 ms until 5 s had passed: 50 pauses, the last one ending the wait.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::microseconds>(50, milliseconds(100)));
}

TEST_F(GameLock, TakenWhenTheOtherLetsGoWithinTheWait) {
  FileLock other = holdFromElsewhere();
  HookedClock clock;
  clock.onSleep = [&](int n) {
    if (n == 3) other.release();
  };
  auto lock = lockGameFolder(folder, clock, LockWait{seconds(5), milliseconds(250)});
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(clock.inner.sleeps(), std::vector<std::chrono::microseconds>(3, milliseconds(250)));
}

TEST_F(GameLock, LockFileErrorsArePassedOn) {
  test::FakeClock clock;
  auto lock = lockGameFolder(GameFolder::at(game / "missing"), clock);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(),
            "lock " + game / "missing" + "/" + kGameLockName + ": No such file or directory");
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace vesk
