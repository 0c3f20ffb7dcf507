#include "files/retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "support/files_fixture.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using test::Fault;
using test::FilesFixture;
using test::FsOp;
using test::Lang;

enum class Op { kRename, kRemove, kOpen };

// One attempt of op on fixture paths "src" (renamed to "dst"), or "src" removed or opened.
Result<void> runOp(FilesFixture& f, Op op, RetryPolicy policy) {
  switch (op) {
    case Op::kRename:
      return retryRename(f.env, f.path("src"), f.path("dst"), policy);
    case Op::kRemove:
      return retryRemove(f.env, f.path("src"), policy);
    case Op::kOpen: {
      auto file = openWithRetry(f.env, f.path("src"), policy);
      if (!file) return fail(std::move(file.error()));
      EXPECT_NE(*file, nullptr);
      return {};
    }
  }
  return {};
}

FsOp fsOp(Op op) {
  switch (op) {
    case Op::kRename:
      return FsOp::kRename;
    case Op::kRemove:
      return FsOp::kRemove;
    case Op::kOpen:
      return FsOp::kOpenRead;
  }
  return FsOp::kStat;
}

// A file that stays locked: every attempt fails, every attempt is followed by a pause, and
// the pauses double until the one just taken reaches the threshold. Each policy the updater
// names, with each operation it is used for.
TEST(RetrySchedule, PausesOfEveryPolicyInUse) {
  struct Case {
    const char* name;
    Op op;
    RetryPolicy policy;
    std::vector<long> head;  // pauses before the value settles
    long settled;            // the pause repeated from then on
    milliseconds total;
  };
  const Case cases[] = {
      {"replace installed file", Op::kRename, kReplaceInstalled, {50, 100, 200, 400, 800}, 1600,
       milliseconds(41'550)},
      {"remove temporary file", Op::kRemove, kCleanUp, {50, 100, 200, 400, 800}, 1600,
       milliseconds(9'550)},
      {"open cached chunk", Op::kOpen, kOpenCachedChunk, {25, 50, 100, 200, 400}, 800,
       milliseconds(12'775)},
      {"few attempts, below the threshold", Op::kRemove, RetryPolicy{3, milliseconds(10)},
       {10, 20, 40}, 0, milliseconds(70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilesFixture f;
    test::writeFile(f.path("src"), "payload");
    f.fs.inject(fsOp(c.op), f.path("src"), test::winSharingViolation(),
                test::FaultyFileSystem::kAlways);

    auto r = runOp(f, c.op, c.policy);

    std::vector<long> want = c.head;
    want.resize(static_cast<std::size_t>(c.policy.attempts), c.settled);
    EXPECT_EQ(f.pausesMs(), want);
    EXPECT_EQ(f.clock.totalSlept(), c.total);
    EXPECT_EQ(f.fs.count(fsOp(c.op), f.path("src")), c.policy.attempts);
    if (c.op == Op::kRename) {
      // Still locked when the attempts are used up: the copying move does the job.
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(test::readFile(f.path("dst")), "payload");
      EXPECT_FALSE(test::exists(f.path("src")));
      EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                std::string(c.op == Op::kOpen ? "open " : "remove ") + f.path("src") +
                    ": The process cannot access the file because it is being used by another "
                    "process.");
      EXPECT_EQ(r.error().osCode(), 32);
    }
  }
}

TEST(RetrySchedule, LockReleasedAfterOneSecondIsOpenedOnTheSeventhAttempt) {
  FilesFixture f;
  test::writeFile(f.path("chunk"), "bytes");
  const auto released = f.clock.now() + std::chrono::seconds(1);
  f.fs.injectWhile(FsOp::kOpenRead, f.path("chunk"), test::winSharingViolation(),
                   [&] { return f.clock.now() < released; });

  auto file = openWithRetry(f.env, f.path("chunk"), kOpenCachedChunk);

  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(f.fs.count(FsOp::kOpenRead, f.path("chunk")), 7);
  EXPECT_EQ(f.pausesMs(), (std::vector<long>{25, 50, 100, 200, 400, 800}));
  std::uint8_t buf[16];
  auto n = (*file)->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
}

// How one failed first attempt is treated, by operation and error: waited out, copied
// around (rename only), or handed back unchanged at once.
TEST(RetryDecisions, ByErrorTextAndCode) {
  enum Outcome { kRetried, kCopied, kReturned };
  struct Case {
    Op op;
    Fault fault;
    Outcome want;
  };
  const Fault chineseNoCode{"另一个程序正在使用此文件，进程无法访问。", OsDomain::kNone, 0};
  const Fault diskFull{"There is not enough space on the disk.", OsDomain::kWindows, 112};
  const Case cases[] = {
      {Op::kRename, test::winSharingViolation(), kRetried},
      {Op::kRename, test::winSharingViolation(Lang::kChinese), kRetried},
      {Op::kRename, test::winLockViolation(), kRetried},
      {Op::kRename, test::winAccessDenied(), kRetried},
      {Op::kRename, test::winAccessDenied(Lang::kChinese), kRetried},
      {Op::kRename, test::posixFault(EACCES), kRetried},
      {Op::kRename, test::winNotSameDevice(), kCopied},
      {Op::kRename, test::winNotSameDevice(Lang::kChinese), kCopied},
      {Op::kRename, test::posixFault(EXDEV), kCopied},
      {Op::kRename, chineseNoCode, kReturned},
      {Op::kRename, {"系统无法将文件移到不同的磁盘驱动器。", OsDomain::kNone, 0}, kReturned},
      {Op::kRename, diskFull, kReturned},
      {Op::kRemove, test::winSharingViolation(Lang::kChinese), kRetried},
      {Op::kRemove, test::winAccessDenied(), kRetried},
      {Op::kRemove, test::posixFault(EACCES), kRetried},
      {Op::kRemove, chineseNoCode, kReturned},
      {Op::kRemove, test::posixFault(EBUSY), kReturned},
      {Op::kOpen, test::winSharingViolation(), kRetried},
      {Op::kOpen, test::winLockViolation(Lang::kChinese), kRetried},
      {Op::kOpen, test::winAccessDenied(), kReturned},
      {Op::kOpen, chineseNoCode, kReturned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + c.fault.reason);
    FilesFixture f;
    test::writeFile(f.path("src"), "new");
    test::writeFile(f.path("dst"), "old");
    // However the rename ends, the file it replaces is never missing nor half-written.
    test::ContentWatch watch(f.fs, f.path("dst"), {"old", "new"});
    f.fs.inject(fsOp(c.op), f.path("src"), c.fault, 1);

    auto r = runOp(f, c.op, kReplaceInstalled);

    EXPECT_EQ(watch.firstBreach(), "");
    EXPECT_EQ(f.fs.count(FsOp::kRemove, f.path("dst")), 0);
    EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
    const auto calls = f.fs.calls();
    const bool copied = std::any_of(calls.begin(), calls.end(), [&](const auto& call) {
      return call.op == FsOp::kCreate && test::isCopyBeside(call.path, f.path("dst"));
    });
    switch (c.want) {
      case kRetried:
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_EQ(f.pausesMs(), std::vector<long>{50});
        EXPECT_EQ(f.fs.count(fsOp(c.op), f.path("src")), 2);
        EXPECT_FALSE(copied);
        break;
      case kCopied:
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_TRUE(f.clock.sleeps().empty());
        EXPECT_EQ(f.fs.count(FsOp::kRename, f.path("src")), 1);
        EXPECT_TRUE(copied);
        EXPECT_EQ(test::readFile(f.path("dst")), "new");
        EXPECT_FALSE(test::exists(f.path("src")));
        break;
      case kReturned:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), test::faultError(fsOp(c.op), f.path("src"), c.fault,
                                                        c.op == Op::kRename ? f.path("dst") : "")
                                           .message());
        EXPECT_TRUE(f.clock.sleeps().empty());
        EXPECT_EQ(f.fs.count(fsOp(c.op), f.path("src")), 1);
        EXPECT_FALSE(copied);
        EXPECT_TRUE(test::exists(f.path("src")));
        EXPECT_EQ(test::readFile(f.path("dst")), "old");
        break;
    }
  }
}

TEST(RetryRemove, MissingFileOrFolderIsSuccessAtOnce) {
  struct Case {
    const char* name;
    const char* rel;
    std::optional<Fault> fault;  // a Windows "missing" answer instead of the real one
  };
  const Case cases[] = {
      {"missing file", "absent", std::nullopt},
      {"file in a missing folder", "no-such-dir/absent", std::nullopt},
      {"file below a regular file", "file/absent", std::nullopt},
      {"windows file not found", "file", test::winFileNotFound(Lang::kChinese)},
      {"windows path not found", "file", test::winPathNotFound()},
      {"windows bad network path", "file", test::winBadNetPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilesFixture f;
    test::writeFile(f.path("file"), "x");
    if (c.fault) f.fs.inject(FsOp::kRemove, f.path(c.rel), *c.fault, 1);

    auto r = retryRemove(f.env, f.path(c.rel), kReplaceInstalled);

    EXPECT_TRUE(r) << r.error().message();
    EXPECT_EQ(f.fs.count(FsOp::kRemove, f.path(c.rel)), 1);
    EXPECT_TRUE(f.clock.sleeps().empty());
  }
}

TEST(RetryOpen, MissingFileFailsAtOnce) {
  FilesFixture f;
  auto file = openWithRetry(f.env, f.path("absent"), kOpenCachedChunk);
  ASSERT_FALSE(file);
  EXPECT_TRUE(isNotExist(file.error()));
  EXPECT_EQ(file.error().message().rfind("open " + f.path("absent") + ": ", 0), 0u);
  EXPECT_TRUE(f.clock.sleeps().empty());
}

// Access denied on a read-only target: the read-only bit is cleared (on the rename's
// destination, not its source), one pause follows and the second attempt succeeds.
TEST(ReadOnlyTarget, IsClearedAndTheSecondAttemptSucceeds) {
  {
    SCOPED_TRACE("rename");
    FilesFixture f;
    test::writeFile(f.path("src"), "new");
    test::writeFile(f.path("dst"), "old");
    ASSERT_TRUE(f.fs.chmod(f.path("dst"), 0444));
    f.fs.inject(FsOp::kRename, f.path("dst"), test::winAccessDenied(), 1);
    f.fs.clearCalls();

    ASSERT_TRUE(retryRename(f.env, f.path("src"), f.path("dst"), kReplaceInstalled));
    EXPECT_EQ(f.pausesMs(), std::vector<long>{50});
    EXPECT_EQ(f.fs.count(FsOp::kRename, f.path("src")), 2);
    EXPECT_EQ(f.fs.count(FsOp::kChmod, f.path("dst")), 1);
    EXPECT_EQ(f.fs.count(FsOp::kChmod, f.path("src")), 0);
    EXPECT_EQ(test::readFile(f.path("dst")), "new");
  }
  {
    SCOPED_TRACE("remove");
    FilesFixture f;
    test::writeFile(f.path("ro"), "x");
    ASSERT_TRUE(f.fs.chmod(f.path("ro"), 0444));
    f.fs.inject(FsOp::kRemove, f.path("ro"), test::winAccessDenied(), 1);
    f.fs.clearCalls();

    ASSERT_TRUE(retryRemove(f.env, f.path("ro"), kReplaceInstalled));
    EXPECT_EQ(f.pausesMs(), std::vector<long>{50});
    EXPECT_EQ(f.fs.count(FsOp::kChmod, f.path("ro")), 1);
    EXPECT_FALSE(test::exists(f.path("ro")));
  }
}

TEST(RemoveReadOnly, ClearsOnlyWhatIsReadOnly) {
  // The bits a writable file reports, and those of a 0444 file once owner write is added:
  // Windows knows only the read-only attribute and reports 0666 for any writable file.
#ifdef _WIN32
  constexpr std::uint32_t kWritable = 0666, kCleared = 0666;
#else
  constexpr std::uint32_t kWritable = 0640, kCleared = 0644;
#endif
  FilesFixture f;
  test::writeFile(f.path("rw"), "x");
  test::writeFile(f.path("ro"), "x");
  ASSERT_TRUE(f.fs.chmod(f.path("rw"), 0640));
  ASSERT_TRUE(f.fs.chmod(f.path("ro"), 0444));
  f.fs.clearCalls();

  ASSERT_TRUE(removeReadOnly(f.env, f.path("rw")));
  EXPECT_EQ(f.fs.count(FsOp::kChmod, f.path("rw")), 0);
  EXPECT_EQ(f.fs.stat(f.path("rw"))->mode, kWritable);

  ASSERT_TRUE(removeReadOnly(f.env, f.path("ro")));
  EXPECT_EQ(f.fs.stat(f.path("ro"))->mode, kCleared);

  EXPECT_TRUE(removeReadOnly(f.env, f.path("absent")));
  EXPECT_EQ(f.fs.count(FsOp::kChmod, f.path("absent")), 0);

  f.fs.inject(FsOp::kStat, f.path("rw"), test::winAccessDenied(), 1);
  auto denied = removeReadOnly(f.env, f.path("rw"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "stat " + f.path("rw") + ": Access is denied.");
}

}  // namespace
}  // namespace vesk
