#include "report/report.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/path.h"
#include "compat/login_compat.h"
#include "driver/entry_steps.h"
#include "support/capture_console.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/memory_registry.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

#ifndef _WIN32
// Sets the process's time zone for one test and puts the old one back. Windows takes local
// time from the system's zone, which a test cannot change, so these are POSIX hosts only.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};
#endif

// The contents of a file of fs, or its error.
std::string contentOf(test::MemoryFileSystem& fs, const std::string& path) {
  auto content = fs.get(path);
  return content ? *content : content.error().message();
}

// 2026-12-15 14:18:58.750 UTC.
constexpr auto kNow = std::chrono::system_clock::time_point(1'797'344'338'750ms);

TEST(CrashLog, AppendsEntriesByteForByte) {
#ifdef _WIN32
  // In the system's own zone; the stamp's form is the same in every zone.
  const std::string first = formatRfc3339(toLocalTime(kNow));
  const std::string second = formatRfc3339(toLocalTime(kNow + 3661s));
#else
  ScopedTimeZone utc("UTC0");
  const std::string first = "2026-12-15T14:18:58Z";
  const std::string second = "2026-12-15T15:19:59Z";
#endif
  TempDir dir;
  std::string log = dir / "updater_crash.log";
  test::FakeClock clock;
  clock.advance(kNow - clock.now());

  writeErrorLog(osFileSystem(), clock, log, "Update failed: open a.pak: Permission denied");
  clock.advance(3661s);
  writeErrorLog(osFileSystem(), clock, log, "Panic: boom\nStack: main thread\n#0 f");

  const std::string want = first + "\nUpdate failed: open a.pak: Permission denied\n\n" + second +
                           "\nPanic: boom\nStack: main thread\n#0 f\n\n";
  EXPECT_EQ(test::readFile(log), want);
#ifdef _WIN32
  auto info = osFileSystem().stat(log);
  ASSERT_TRUE(info);
  EXPECT_NE(info->mode & 0200, 0u) << "not read-only";
#else
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0600u) << "the owner may write; nothing is executable";
  EXPECT_EQ(st.st_mode & 0111, 0u);
#endif
}

#ifndef _WIN32
TEST(CrashLog, TimeStampCarriesTheLocalOffset) {
  struct Case {
    const char* tz;
    const char* want;
  };
  const Case cases[] = {
      {"UTC0", "2026-12-15T14:18:58Z"},
      {"CST-8", "2026-12-15T22:18:58+08:00"},        // eight hours east
      {"<-0330>3:30", "2026-12-15T10:48:58-03:30"},  // west, with minutes
      {"<+14>-14", "2026-12-16T04:18:58+14:00"},     // the date moves on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(formatRfc3339(toLocalTime(kNow)), c.want);
  }
}
#endif

TEST(CrashLog, FailuresAreSilent) {
  test::MemoryFileSystem disk;
  const std::string log = "/game/updater_crash.log";
  test::FakeClock clock;
  ASSERT_TRUE(disk.put("/game/file", "x"));
  // A log whose folder is a file cannot be created.
  writeErrorLog(disk, clock, "/game/file/updater_crash.log", "lost");
  EXPECT_EQ(contentOf(disk, "/game/file"), "x");

  // Failed writes are dropped, and the file is still closed.
  test::FaultyFileSystem fs(disk);
  fs.inject(test::FsOp::kWrite, log, test::posixFault(ENOSPC), test::FaultyFileSystem::kAlways);
  writeErrorLog(fs, clock, log, "lost");
  EXPECT_EQ(fs.count(test::FsOp::kWrite, log), 2);
  EXPECT_EQ(fs.count(test::FsOp::kClose, log), 1);
  EXPECT_EQ(contentOf(disk, log), "");
}

TEST(CrashLog, RefusedLogStillEndsTheFailedRun) {
  // A log the system refuses to open (read-only, locked) takes nothing, and the failure
  // sequence goes on: line, prompt, status 1.
  test::MemoryFileSystem disk;
  const std::string log = "/game/updater_crash.log";
  ASSERT_TRUE(disk.put(log, "older entry\n\n"));
  test::FaultyFileSystem fs(disk);
  fs.inject(test::FsOp::kOpenAppend, log, test::winAccessDenied(), test::FaultyFileSystem::kAlways);
  test::FakeClock clock;
  test::CaptureConsole console;
  test::ScriptedInput input("\n");
  test::RecordingNotice notice;
  Reporting r{fs, clock, console, input, notice, log};
  EXPECT_EQ(reportFailure(r, Error("manifest parse: bad")), 1);
  EXPECT_EQ(contentOf(disk, log), "older entry\n\n");
  EXPECT_EQ(console.text(), "Update failed: manifest parse: bad\nPress Enter to exit...");
  EXPECT_EQ(input.consumed(), 1u);
  EXPECT_TRUE(notice.shown.empty());
}

TEST(Pause, EndsAtTheLineAndLeavesTheRest) {
  struct Case {
    const char* name;
    const char* input;
    const char* left;
  };
  const Case cases[] = {
      {"Enter alone", "\nnext line\n", "next line\n"},
      {"text then Enter", "yes\nnext\n", "es\nnext\n"},
      {"blanks then Enter", " \t\r\nnext", "next"},
      {"blanks then text", "  ok\n", "k\n"},
      {"empty or closed input", "", ""},
      {"blanks then end of input", "  \r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CaptureConsole console;
    test::ScriptedInput input(c.input);
    waitForEnterToExit(console, input);
    EXPECT_EQ(console.text(), "Press Enter to exit...");
    EXPECT_EQ(input.left(), c.left);
  }
}

// The working-directory step before the banner: nothing at all when the executable's path
// is unknown, exactly one line when its folder cannot be entered, silence on success. The
// working directory is the in-memory file system's own.
TEST(FixWorkDir, MovesToTheExecutablesFolderOrSaysWhyInOneLine) {
  test::MemoryFileSystem disk;
  const std::string exeDir = parentDir(*disk.executablePath());
  const test::Fault refused = test::posixFault(EACCES);
  struct Case {
    const char* name;
    std::optional<test::FsOp> failing;
    std::string output;
    bool moved;
  };
  const Case cases[] = {
      {"moved", std::nullopt, "", true},
      {"no executable path", test::FsOp::kExecutablePath, "", false},
      {"folder refused", test::FsOp::kChangeDir,
       "Failed to chdir to " + exeDir + ": " +
           test::faultError(test::FsOp::kChangeDir, exeDir, refused).message() + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(disk.mkdirAll("/start", 0755));
    ASSERT_TRUE(disk.changeDir("/start"));
    const std::string before = *disk.currentDir();
    test::FaultyFileSystem fs(disk);
    if (c.failing) fs.inject(*c.failing, "", refused);
    test::CaptureConsole console;

    fixWorkDir(fs, console);

    EXPECT_EQ(console.text(), c.output);
    EXPECT_EQ(*disk.currentDir(), c.moved ? exeDir : before);
  }
}

// The run's end in the game folder, the working directory of a file system in memory.
class FinishRun : public ::testing::Test {
 protected:
  FinishRun() {
    clock_.advance(kNow - clock_.now());
    EXPECT_TRUE(fs_.put(dir_ + "/gPortal.exe", "MZ"));
    EXPECT_TRUE(fs_.changeDir(dir_));
  }

  const std::string dir_ = "/game";
  test::MemoryFileSystem fs_;
  test::FakeClock clock_;
  test::CaptureConsole console_;
  test::ScriptedInput input_{"\n"};
  test::RecordingNotice notice_;
  test::MemoryRegistry registry_;
  Reporting r_{fs_, clock_, console_, input_, notice_, dir_ + "/updater_crash.log"};
};

TEST_F(FinishRun, SuccessAppliesTheLayerThenNotifiesWithoutPause) {
  EXPECT_EQ(finishRun(r_, registry_, Result<void>{}), 0);
  EXPECT_EQ(console_.text(), "Applied 16BITCOLOR to gPortal.exe.\nUpdate done ✓\n");
  EXPECT_EQ(notice_.shown, (std::vector<test::ShownNotice>{{"VESK Updater", "更新完成！", 0}}));
  EXPECT_EQ(input_.consumed(), 0u);
  EXPECT_FALSE(fs_.exists(dir_ + "/updater_crash.log"));
}

TEST_F(FinishRun, FailureLogsAndPausesWithoutNoticeOrLayer) {
#ifdef _WIN32
  const std::string stamp = formatRfc3339(toLocalTime(kNow));
#else
  ScopedTimeZone utc("UTC0");
  const std::string stamp = "2026-12-15T14:18:58Z";
#endif
  Result<void> failed = fail("rename a b: Access is denied.");
  EXPECT_EQ(finishRun(r_, registry_, failed), 1);
  EXPECT_EQ(console_.text(),
            "Update failed: rename a b: Access is denied.\nPress Enter to exit...");
  EXPECT_EQ(contentOf(fs_, dir_ + "/updater_crash.log"),
            stamp + "\nUpdate failed: rename a b: Access is denied.\n\n");
  EXPECT_EQ(input_.consumed(), 1u);
  EXPECT_TRUE(notice_.shown.empty());
  EXPECT_EQ(registry_.opened, 0);
}

}  // namespace
}  // namespace vesk
