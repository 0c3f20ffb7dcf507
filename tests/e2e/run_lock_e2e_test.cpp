// Two or three updaters in one game folder (a double click): each waits for the one before,
// and one that cannot get the folder in time gives up before it has touched anything, as a
// failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

  // No staging or copying leftovers (".part", ".vesk-tmp") in the game folder.
  void expectNoTemporaryFiles() {
    for (const auto& e : std::filesystem::recursive_directory_iterator(game_.root())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".vesk-tmp")) << e.path();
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

// Started at once, whichever gets the folder first updates it; each other one either updates
// after it (nothing left to do) or gives up with the message, never reports success with a
// file missing or wrong. Several rounds of two and of three updaters, each round publishing
// new contents of every file, so every round has the whole folder to replace.
TEST_F(TwoUpdaters, StartedTogetherNeverBothWriteTheFolder) {
  struct Case {
    int updaters;
    int rounds;
  };
  const Case cases[] = {{2, 5}, {3, 5}};
  const std::string refused = "Update failed: another update is running in " + folder();
  int published = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::to_string(c.updaters) + " updaters, round " + std::to_string(round));
      ++published;
      for (std::size_t i = 0; i < release_.files.size(); ++i) {
        release_.files[i].content =
            std::string(20000 + i + published, char('a' + (i + published) % 26));
      }
      release_.version = "2.4." + std::to_string(published);
      writeRelease(site_.path(), release_);

      TempDir logs;
      std::vector<ProcessSpec> launches;
      for (int u = 0; u < c.updaters; ++u) {
        launches.push_back(game_.updaterLaunch());
        launches.back().stdoutPath = logs / (std::to_string(u) + ".out");
      }
      std::vector<std::unique_ptr<Process>> running;
      for (const ProcessSpec& launch : launches) running.push_back(std::make_unique<Process>(launch));
      int done = 0;
      for (int u = 0; u < c.updaters; ++u) {
        const int status = running[u]->wait();
        const std::string out = readFile(launches[u].stdoutPath);
        SCOPED_TRACE(out);
        if (status == 0) {
          ++done;
          EXPECT_TRUE(out.ends_with("Update done ✓\n"));
        } else {
          EXPECT_EQ(status, 1);
          EXPECT_NE(out.find(refused), std::string::npos);
        }
      }
      EXPECT_GE(done, 1);
      // A run that said done left the whole release, and no temporary file, behind.
      expectInstalled();
      expectNoTemporaryFiles();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vesk::test
