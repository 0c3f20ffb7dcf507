// Two updaters in one game folder (a double click): the second waits for the first, and one
// that cannot get the folder in time gives up before it has touched anything, as a failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/game_lock.h"
#include "harness.h"
#include "platform/run_lock.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

class TwoUpdaters : public ::testing::Test {
 protected:
  TwoUpdaters() {
    for (int i = 0; i < 8; ++i) {
      release_.files.push_back(
          {"data/part" + std::to_string(i) + ".pak", std::string(20000 + i, char('a' + i))});
    }
    writeRelease(site_.path(), release_);
  }

  std::string folder() { return std::filesystem::canonical(game_.root()).string(); }

  // Every file of the release is installed with its content.
  void expectInstalled() {
    for (const ReleaseFile& f : release_.files) {
      SCOPED_TRACE(f.path);
      ASSERT_TRUE(exists(game_ / f.path));
      EXPECT_TRUE(readFile(game_ / f.path) == f.content);
    }
  }

  TempDir site_;
  ReleaseSpec release_;
  NginxServer server_{site_.path(), e2ePort()};
  Installation game_;
};

// The lock is held from here, as a first updater would hold it for its whole run.
TEST_F(TwoUpdaters, SecondGivesUpWhileTheFolderIsTakenThenRunsOnceItIsFree) {
  auto held = FileLock::tryLock(game_ / kGameLockName);
  ASSERT_TRUE(held && held->has_value());

  ProcessResult blocked = game_.runUpdater();
  EXPECT_EQ(blocked.exitStatus, 1) << blocked.out << blocked.err;
  const std::string failure = "Update failed: another update is running in " + folder();
  auto out = lines(blocked.out);
  ASSERT_EQ(out.size(), 7u) << blocked.out;
  EXPECT_EQ(out[0], "VESK Updater");
  EXPECT_EQ(out[2], "Temp : " + game_.tmp() + "/vesk-updater");
  EXPECT_EQ(out[5], failure);
  EXPECT_EQ(out[6], "Press Enter to exit...");
  const std::string log = readFile(game_ / "updater_crash.log");
  EXPECT_TRUE(log.ends_with("\n" + failure + "\n\n")) << log;
  EXPECT_FALSE(exists(game_ / "data")) << "no game file touched";
  EXPECT_FALSE(exists(game_.tmp() + "/vesk-updater")) << "no working area made";

  (*held)->release();
  ProcessResult free = game_.runUpdater();
  EXPECT_EQ(free.exitStatus, 0) << free.out << free.err;
  expectInstalled();
}

// Started at once, whichever gets the folder first updates it; the other either updates
// after it (nothing left to do) or gives up with the message, never reports success with a
// file missing.
TEST_F(TwoUpdaters, StartedTogetherNeverBothWriteTheFolder) {
  TempDir logs;
  ProcessSpec a = game_.updaterLaunch();
  a.stdoutPath = logs / "a.out";
  ProcessSpec b = game_.updaterLaunch();
  b.stdoutPath = logs / "b.out";
  Process first(a);
  Process second(b);
  const int statuses[] = {first.wait(), second.wait()};
  const std::string outs[] = {readFile(a.stdoutPath), readFile(b.stdoutPath)};

  int done = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(outs[i]);
    if (statuses[i] == 0) {
      ++done;
      EXPECT_TRUE(outs[i].ends_with("Update done ✓\n"));
    } else {
      EXPECT_EQ(statuses[i], 1);
      EXPECT_NE(outs[i].find("Update failed: another update is running in " + folder()),
                std::string::npos);
    }
  }
  EXPECT_GE(done, 1);
  expectInstalled();
}

}  // namespace
}  // namespace vesk::test
