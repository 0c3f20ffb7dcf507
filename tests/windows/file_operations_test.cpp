// The resilient file operations and the crash log on real Windows files: files held open
// by another holder, read-only destinations, renames between two drives, and the console's
// code pages. Pauses take no time: the clock's nth pause is the moment the test changes
// the world (it lets go of a file it holds).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "files/classify.h"
#include "files/retry.h"
#include "platform/windows/win_text.h"
#include "report/report.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/windows_files.h"
#include "support/files_fixture.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using test::attributesOf;
using test::FsOp;
using test::HeldFile;

// Pauses take no time and are recorded; the nth pause (counted from 1) calls turn().
class TurningClock final : public Clock {
 public:
  TurningClock(int at, std::function<void()> turn) : at_(at), turn_(std::move(turn)) {}
  std::chrono::system_clock::time_point now() override { return time_.now(); }
  void sleep(std::chrono::nanoseconds d) override {
    time_.sleep(d);
    if (++pauses_ == at_ && turn_) turn_();
  }
  std::vector<long> pausesMs() const {
    std::vector<long> out;
    for (auto p : time_.sleeps()) out.push_back(static_cast<long>(p.count() / 1000));
    return out;
  }
  std::chrono::microseconds totalSlept() const { return time_.totalSlept(); }

 private:
  test::FakeClock time_;
  int at_;
  std::function<void()> turn_;
  int pauses_ = 0;
};

// The real Windows file system seen through the fault wrapper, which here only logs calls
// (and, where a test says so, stands in for a refusal Wine does not make).
struct RealFiles {
  test::TempDir dir;
  test::FaultyFileSystem fs{osFileSystem()};
  std::string path(const std::string& rel) const { return dir / rel; }
};

std::string bigContent() {
  std::string s;
  for (int i = 0; s.size() < 100'000; ++i) s += "chunk line " + std::to_string(i) + "\n";
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Every retrying operation on a file another holder keeps open without sharing: the first
// attempt fails the way Windows reports it, the operation waits, and the attempt after
// the holder lets go succeeds.
TEST(HeldFile, RetriesWaitUntilTheHolderLetsGo) {
  enum class Op { kOpen, kRemove, kRename };
  struct Case {
    const char* name;
    Op op;
    const char* held;  // "src" or "dst"
    int attempts;
    milliseconds first;
    int releasedAt;  // the pause after which the holder lets go
    std::vector<long> pauses;
    std::vector<int> codes;  // what the holder makes the first attempt fail with
  };
  // Replacing a file that is open is refused with access denied (Wine, and NTFS for a file
  // in use); every other access to a file held without sharing is a sharing violation.
  const Case cases[] = {
      {"open a cached chunk",
       Op::kOpen,
       "src",
       20,
       milliseconds(25),
       6,
       {25, 50, 100, 200, 400, 800},
       {32}},
      {"remove the installed file", Op::kRemove, "src", 30, milliseconds(50), 2, {50, 100}, {32}},
      {"rename onto the installed file",
       Op::kRename,
       "dst",
       30,
       milliseconds(50),
       3,
       {50, 100, 200},
       {5, 32}},
      {"rename a staged file still held", Op::kRename, "src", 30, milliseconds(50), 1, {50}, {32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealFiles f;
    const std::string src = f.path("src"), dst = f.path("dst");
    test::writeFile(src, "new");
    test::writeFile(dst, "old");
    HeldFile holder(f.path(c.held));
    ASSERT_TRUE(holder.held());

    Result<void> direct = [&]() -> Result<void> {
      switch (c.op) {
        case Op::kOpen:
          if (auto r = osFileSystem().openRead(src); !r) return fail(std::move(r.error()));
          return {};
        case Op::kRemove:
          return osFileSystem().remove(src);
        case Op::kRename:
          return osFileSystem().rename(src, dst);
      }
      return {};
    }();
    ASSERT_FALSE(direct) << "the holder does not lock the file";
    const Error& err = direct.error();
    const std::string prefix = c.op == Op::kOpen     ? "open " + src + ": "
                               : c.op == Op::kRemove ? "remove " + src + ": "
                                                     : "rename " + src + " " + dst + ": ";
    EXPECT_TRUE(startsWith(err.message(), prefix)) << err.message();
    EXPECT_EQ(err.osDomain(), OsDomain::kWindows);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), err.osCode()), c.codes.end())
        << err.osCode() << " " << err.message();
    // Wine words these differently from Windows; the code decides.
    EXPECT_TRUE(c.op == Op::kOpen ? isSharingViolation(err)
                                  : isSharingViolation(err) || isAccessDenied(err));

    TurningClock clock(c.releasedAt, [&] { holder.release(); });
    const FileEnv env{f.fs, clock};
    f.fs.clearCalls();
    switch (c.op) {
      case Op::kOpen: {
        auto file = openWithRetry(env, src, RetryPolicy{c.attempts, c.first});
        ASSERT_TRUE(file) << file.error().message();
        std::uint8_t buf[8];
        auto n = (*file)->read(buf);
        ASSERT_TRUE(n);
        EXPECT_EQ(asText(std::span(buf).first(*n)), "new");
        EXPECT_EQ(f.fs.count(FsOp::kOpenRead, src), c.releasedAt + 1);
        break;
      }
      case Op::kRemove: {
        auto r = retryRemove(env, src, RetryPolicy{c.attempts, c.first});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_FALSE(test::exists(src));
        EXPECT_EQ(f.fs.count(FsOp::kRemove, src), c.releasedAt + 1);
        break;
      }
      case Op::kRename: {
        auto r = retryRename(env, src, dst, RetryPolicy{c.attempts, c.first});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(test::readFile(dst), "new");
        EXPECT_FALSE(test::exists(src));
        EXPECT_EQ(f.fs.count(FsOp::kRename, src), c.releasedAt + 1);
        EXPECT_EQ(f.fs.count(FsOp::kCreate, dst), 0) << "no copying while waiting helps";
        break;
      }
    }
    EXPECT_EQ(clock.pausesMs(), c.pauses);
  }
}

// A destination held for good: all 30 renames wait, then the copying move's copy, written
// beside the destination, waits as long to replace it and is taken away; the last rename's
// refusal comes back, and the held file was never removed nor written.
TEST(HeldFile, HeldForGoodNeitherTheRenameNorTheCopyReplacesIt) {
  RealFiles f;
  const std::string src = f.path("src"), dst = f.path("dst");
  test::writeFile(src, "new");
  test::writeFile(dst, "old");
  HeldFile holder(dst);
  ASSERT_TRUE(holder.held());
  TurningClock clock(0, nullptr);
  const FileEnv env{f.fs, clock};

  auto r = retryRename(env, src, dst, kReplaceInstalled);

  ASSERT_FALSE(r);
  const Error& err = r.error();
  const std::string tmp = err.message().substr(7, test::copyPathLength(dst));  // after "rename "
  EXPECT_TRUE(test::isCopyBeside(tmp, dst)) << err.message();
  EXPECT_TRUE(startsWith(err.message(), "rename " + tmp + " " + dst + ": ")) << err.message();
  EXPECT_EQ(err.osDomain(), OsDomain::kWindows);
  EXPECT_TRUE(err.osCode() == 5 || err.osCode() == 32) << err.osCode();
  EXPECT_TRUE(isSharingViolation(err) || isAccessDenied(err));
  EXPECT_EQ(f.fs.count(FsOp::kRename, src), 30);
  EXPECT_EQ(f.fs.count(FsOp::kRename, tmp), 30);
  EXPECT_EQ(f.fs.count(FsOp::kRemove, dst), 0);
  EXPECT_EQ(f.fs.count(FsOp::kCreate, dst), 0);
  EXPECT_EQ(clock.totalSlept(), milliseconds(41'550 + 41'550));

  holder.release();
  EXPECT_EQ(test::readFile(dst), "old");
  EXPECT_EQ(test::readFile(src), "new");
  EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
  // The copying move closed the source it had opened: nobody holds it any more.
  HeldFile again(src);
  EXPECT_TRUE(again.held());
}

// Windows refuses to replace or delete a read-only file with access denied; the read-only
// attribute is cleared and the next attempt goes through.
TEST(ReadOnlyDestination, AttributeIsClearedAndTheOperationSucceeds) {
  {
    SCOPED_TRACE("rename onto a read-only file");
    RealFiles f;
    const std::string src = f.path("src"), dst = f.path("dst");
    test::writeFile(src, "new");
    test::writeFile(dst, "old");
    ASSERT_TRUE(SetFileAttributesW(win::widen(dst).c_str(), FILE_ATTRIBUTE_READONLY));
    // Wine's MoveFileExW replaces a read-only file where Windows refuses: stand in for the
    // refusal for as long as the real attribute is set, so only clearing it lets the
    // rename through.
    f.fs.injectWhile(FsOp::kRename, dst, test::winAccessDenied(),
                     [&] { return (attributesOf(dst) & FILE_ATTRIBUTE_READONLY) != 0; });
    TurningClock clock(0, nullptr);

    ASSERT_TRUE(retryRename(FileEnv{f.fs, clock}, src, dst, kReplaceInstalled));
    EXPECT_EQ(clock.pausesMs(), std::vector<long>{50});
    EXPECT_EQ(f.fs.count(FsOp::kRename, src), 2);
    EXPECT_EQ(f.fs.count(FsOp::kChmod, dst), 1);
    EXPECT_EQ(f.fs.count(FsOp::kChmod, src), 0);
    EXPECT_EQ(test::readFile(dst), "new");
    EXPECT_FALSE(test::exists(src));
  }
  {
    SCOPED_TRACE("remove a read-only file");
    RealFiles f;
    const std::string p = f.path("installed");
    test::writeFile(p, "old");
    ASSERT_TRUE(SetFileAttributesW(win::widen(p).c_str(), FILE_ATTRIBUTE_READONLY));
    auto direct = osFileSystem().remove(p);
    ASSERT_FALSE(direct) << "a read-only file was deleted";
    EXPECT_EQ(direct.error().osCode(), 5);
    EXPECT_TRUE(isAccessDenied(direct.error()));
    TurningClock clock(0, nullptr);

    ASSERT_TRUE(retryRemove(FileEnv{f.fs, clock}, p, kReplaceInstalled));
    EXPECT_EQ(clock.pausesMs(), std::vector<long>{50});
    EXPECT_EQ(f.fs.count(FsOp::kChmod, p), 1);
    EXPECT_FALSE(test::exists(p));
  }
}

// A folder on Wine's Z: drive under /dev/shm, a tmpfs: another Linux file system than the
// Wine prefix's C: drive, which lies on the build disk. Removed with its content.
class OtherDriveDir {
 public:
  OtherDriveDir() {
    const DWORD shm = GetFileAttributesW(L"Z:\\dev\\shm");
    if (shm == INVALID_FILE_ATTRIBUTES || (shm & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string candidate = "Z:\\dev\\shm\\vesk-test-" + std::to_string(rd());
      if (CreateDirectoryW(win::widen(candidate).c_str(), nullptr)) path_ = candidate;
    }
  }
  ~OtherDriveDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(win::widen(path_)), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether the system itself moves a file from one folder to the other without copying.
bool plainMoveWorks(const std::string& fromDir, const std::string& toDir) {
  const std::string from = fromDir + "\\move-probe", to = toDir + "\\move-probe";
  test::writeFile(from, "probe");
  const bool moved = MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), 0) != 0;
  DeleteFileW(win::widen(from).c_str());
  DeleteFileW(win::widen(to).c_str());
  return moved;
}

TEST(AcrossDrives, RenameFailsWithNotSameDeviceAndRetryRenameCopies) {
  OtherDriveDir other;
  if (other.path().empty()) GTEST_SKIP() << "no second drive: Z:\\dev\\shm is absent";
  {
    test::TempDir probe;
    if (plainMoveWorks(other.path(), probe.path())) {
      GTEST_SKIP() << "Z:\\dev\\shm and the temp folder lie on one file system";
    }
  }
  struct Case {
    const char* name;
    bool fromOther;  // the source on the other drive, the destination in the temp folder
  };
  const Case cases[] = {{"staging to the game's drive", false},
                        {"from another drive into the temp folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealFiles f;
    const std::string here = f.path("file");
    const std::string there = other.path() + "\\file";
    const std::string src = c.fromOther ? there : here;
    const std::string dst = c.fromOther ? here : there;
    const std::string content = bigContent();
    test::writeFile(src, content);
    test::writeFile(dst, "old");

    auto plain = osFileSystem().rename(src, dst);
    ASSERT_FALSE(plain) << "the rename copied between drives";
    EXPECT_EQ(plain.error().osDomain(), OsDomain::kWindows);
    EXPECT_EQ(plain.error().osCode(), 17) << plain.error().message();
    EXPECT_TRUE(startsWith(plain.error().message(), "rename " + src + " " + dst + ": "));
    EXPECT_TRUE(isCrossDeviceError(plain.error()));

    TurningClock clock(0, nullptr);
    f.fs.clearCalls();
    auto r = retryRename(FileEnv{f.fs, clock}, src, dst, kReplaceInstalled);

    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(clock.pausesMs().empty());
    EXPECT_EQ(f.fs.count(FsOp::kRename, src), 1);
    EXPECT_EQ(test::readFile(dst), content);
    EXPECT_FALSE(test::exists(src));
    // The copy went into a file beside dst, was flushed, replaced dst in one rename, and
    // only then did the source go.
    const auto calls = f.fs.calls();
    auto at = [&](FsOp op, const std::string& p) {
      return std::find_if(calls.begin(), calls.end(),
                          [&](const auto& call) { return call.op == op && call.path == p; });
    };
    const auto created = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
      return call.op == FsOp::kCreate && test::isCopyBeside(call.path, dst);
    });
    ASSERT_NE(created, calls.end());
    const std::string tmp = created->path;
    ASSERT_NE(at(FsOp::kSync, tmp), calls.end());
    ASSERT_NE(at(FsOp::kRename, tmp), calls.end());
    EXPECT_EQ(at(FsOp::kRename, tmp)->to, dst);
    EXPECT_LT(at(FsOp::kSync, tmp), at(FsOp::kRename, tmp));
    EXPECT_LT(at(FsOp::kRename, tmp), at(FsOp::kRemove, src));
    EXPECT_EQ(at(FsOp::kRemove, dst), calls.end());
    EXPECT_EQ(at(FsOp::kCreate, dst), calls.end());
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(win::widen(there)), ec);
  }
}

// "2023-11-14T23:13:20+01:00" back to the moment it names.
std::chrono::sys_seconds momentOf(const std::string& stamp) {
  using namespace std::chrono;
  auto num = [&](std::size_t pos, std::size_t len) { return std::stoi(stamp.substr(pos, len)); };
  const sys_days day{year(num(0, 4)) / month(static_cast<unsigned>(num(5, 2))) /
                     static_cast<unsigned>(num(8, 2))};
  sys_seconds t = day + hours(num(11, 2)) + minutes(num(14, 2)) + seconds(num(17, 2));
  if (stamp.size() > 20) {
    const minutes offset = hours(num(20, 2)) + minutes(num(23, 2));
    t = stamp[19] == '+' ? t - offset : t + offset;
  }
  return t;
}

TEST(CrashLogOnWindows, EntriesAreAppendedWithTheirTimeAndTheFileIsClosed) {
  test::TempDir dir;
  const std::string log = dir / kCrashLogName;
  test::writeFile(log, "earlier entry\n\n");
  test::FakeClock clock;
  const auto first = std::chrono::floor<std::chrono::seconds>(clock.now());

  writeErrorLog(osFileSystem(), clock, log, "Update failed: open C:\\game\\a.pak: 拒絕存取。");
  clock.advance(std::chrono::seconds(90));
  writeErrorLog(osFileSystem(), clock, log, "Panic: boom\nStack: frame 1\nframe 2");

  const std::string text = test::readFile(log);
  const std::string stamp = R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:Z|[+-]\d{2}:\d{2})))";
  const std::regex entries("earlier entry\n\n" + stamp +
                           "\nUpdate failed: open C:\\\\game\\\\a\\.pak: 拒絕存取。\n\n" + stamp +
                           "\nPanic: boom\nStack: frame 1\nframe 2\n\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, entries)) << text;
  EXPECT_EQ(momentOf(m[1].str()), first);
  EXPECT_EQ(momentOf(m[2].str()), first + std::chrono::seconds(90));

  // Nobody holds the log any more: it opens without sharing and goes at once.
  HeldFile exclusive(log);
  EXPECT_TRUE(exclusive.held());
  exclusive.release();
  EXPECT_TRUE(DeleteFileW(win::widen(log).c_str())) << GetLastError();
}

// The test process has no console of its own under Wine when its output is a pipe (the code
// page calls fail there), and a console made by AllocConsole needs a window. A child made
// with CREATE_NO_WINDOW (ProcessSpec::consoleWithoutWindow) gets a console without a window,
// on Windows and under Wine alike: the probe changes the code pages to 437, calls
// setupConsole and prints what it sees.
TEST(ConsoleCodePage, SetupConsoleSwitchesOutputAndInputToUtf8) {
  const std::string probe = test::programBesideThisOne("console_probe.exe");
  ASSERT_TRUE(test::exists(probe)) << probe;
  test::ProcessSpec child;
  child.argv = {probe};
  child.consoleWithoutWindow = true;
  // A bound on a hung child, not a pause: the wait ends when the probe does.
  child.timeLimit = std::chrono::minutes(2);
  const test::ProcessResult r = test::runProcess(child);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "437 437\n65001 65001\n")
      << "the first line shows the code pages before setupConsole, the second after it";
}

}  // namespace
}  // namespace vesk
