#include "files/cross_device_move.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "files/retry.h"
#include "support/files_fixture.h"
#ifdef _WIN32
#include "platform/windows/win_text.h"
#endif

namespace vesk {
namespace {

using std::chrono::milliseconds;
using test::FilesFixture;
using test::FsOp;

// More than one copy buffer's worth, so the copy loop runs several rounds.
std::string bigContent() {
  std::string s;
  for (int i = 0; s.size() < 100'000; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

#ifndef _WIN32
// Two devices on Linux: /dev/shm (a tmpfs) and the test folder's disk. The Windows build
// renames between two drives instead (tests/windows/file_operations_test.cpp).

// Index of the first logged call of op on path, or -1.
long firstCall(const test::FaultyFileSystem& fs, FsOp op, const std::string& path) {
  auto calls = fs.calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == op && calls[i].path == path) return static_cast<long>(i);
  }
  return -1;
}

// A folder on a tmpfs, removed at the end; empty when there is none on another device.
class ShmDir {
 public:
  explicit ShmDir(const std::string& other) {
    struct stat shm {
    }, disk{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(other.c_str(), &disk) != 0) return;
    if (shm.st_dev == disk.st_dev) return;
    char tmpl[] = "/dev/shm/vesk-test-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ShmDir() {
    if (path_.empty()) return;
    (void)::unlink((path_ + "/src").c_str());
    (void)::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CrossDeviceRename, FromTmpfsToDiskCompletesByCopyingBesideTheDestination) {
  FilesFixture f;
  ShmDir shm(f.dir.path());
  if (shm.path().empty())
    GTEST_SKIP() << "/dev/shm is absent or on the same device as " << f.dir.path();
  const std::string src = shm.path() + "/src";
  const std::string dst = f.path("dst");
  const std::string content = bigContent();
  test::writeFile(src, content);
  test::writeFile(dst, "old");

  // The real system refuses to rename across devices.
  auto plain = f.fs.rename(src, dst);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().osCode(), EXDEV);
  EXPECT_EQ(plain.error().message(), "rename " + src + " " + dst + ": Invalid cross-device link");
  f.fs.clearCalls();
  test::ContentWatch watch(f.fs, dst, {"old", content});

  auto r = retryRename(f.env, src, dst, kReplaceInstalled);

  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(watch.firstBreach(), "");
  EXPECT_TRUE(f.clock.sleeps().empty());
  EXPECT_EQ(f.fs.count(FsOp::kRename, src), 1);
  EXPECT_EQ(test::readFile(dst), content);
  EXPECT_FALSE(test::exists(src));
  EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
  // The copy went into a file beside dst, reached the disk, replaced dst in one rename, and
  // only then did the source go; dst itself was never removed nor written.
  const auto calls = f.fs.calls();
  const auto created = std::find_if(calls.begin(), calls.end(), [&](const auto& c) {
    return c.op == FsOp::kCreate && test::isCopyBeside(c.path, dst);
  });
  ASSERT_NE(created, calls.end());
  const std::string tmp = created->path;
  const long synced = firstCall(f.fs, FsOp::kSync, tmp);
  const long replaced = firstCall(f.fs, FsOp::kRename, tmp);
  ASSERT_GE(synced, 0);
  ASSERT_GE(replaced, 0);
  EXPECT_EQ(calls[static_cast<std::size_t>(replaced)].to, dst);
  EXPECT_LT(synced, replaced);
  EXPECT_LT(replaced, firstCall(f.fs, FsOp::kRemove, src));
  for (FsOp op : {FsOp::kRemove, FsOp::kCreate, FsOp::kOpenAppend, FsOp::kWrite}) {
    EXPECT_EQ(f.fs.count(op, dst), 0) << test::opName(op);
  }
}
#endif  // !_WIN32

// The destination stays held by another process: every rename waits, then the copying
// move's copy waits as long again to replace it, gives up, and takes its copy away; the
// last rename's error comes back and the held file keeps its content.
TEST(CopyingMove, LockedDestinationReportsTheLastRenameError) {
  FilesFixture f;
  test::writeFile(f.path("src"), "new");
  test::writeFile(f.path("dst"), "old");
  test::ContentWatch watch(f.fs, f.path("dst"), {"old"});
  for (FsOp op : {FsOp::kRename, FsOp::kRemove, FsOp::kCreate}) {
    f.fs.inject(op, f.path("dst"), test::winSharingViolation(), test::FaultyFileSystem::kAlways);
  }

  auto r = retryRename(f.env, f.path("src"), f.path("dst"), kReplaceInstalled);

  ASSERT_FALSE(r);
  const std::string& msg = r.error().message();
  const std::string tmp = msg.substr(7, test::copyPathLength(f.path("dst")));  // after "rename "
  EXPECT_TRUE(test::isCopyBeside(tmp, f.path("dst"))) << msg;
  EXPECT_EQ(msg, "rename " + tmp + " " + f.path("dst") +
                     ": The process cannot access the file because it is being used by another "
                     "process.");
  EXPECT_EQ(watch.firstBreach(), "");
  EXPECT_EQ(f.fs.count(FsOp::kRename, f.path("src")), 30);
  EXPECT_EQ(f.fs.count(FsOp::kRename, tmp), 30);
  EXPECT_EQ(f.fs.count(FsOp::kRemove, f.path("dst")), 0);
  EXPECT_EQ(f.clock.totalSlept(), milliseconds(41'550 + 41'550));
  EXPECT_EQ(test::readFile(f.path("src")), "new");
  EXPECT_EQ(test::readFile(f.path("dst")), "old");
  EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
}

// Copying over a read-only destination: the rename of the copy is refused with access
// denied, the attribute is cleared, and after one pause the copy replaces it.
TEST(CopyingMove, ReadOnlyDestinationIsReplacedAfterOnePause) {
  FilesFixture f;
  test::writeFile(f.path("src"), "new");
  test::writeFile(f.path("dst"), "old");
  ASSERT_TRUE(f.fs.chmod(f.path("dst"), 0444));
  test::ContentWatch watch(f.fs, f.path("dst"), {"old", "new"});
  f.fs.inject(FsOp::kRename, f.path("dst"), test::winAccessDenied(), 1);
  f.fs.clearCalls();

  auto r = moveFileCrossDevice(f.env, f.path("src"), f.path("dst"));

  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(watch.firstBreach(), "");
  EXPECT_EQ(f.pausesMs(), std::vector<long>{50});
  EXPECT_EQ(f.fs.count(FsOp::kChmod, f.path("dst")), 1);
  EXPECT_EQ(test::readFile(f.path("dst")), "new");
  EXPECT_FALSE(test::exists(f.path("src")));
  EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
}

TEST(CopyingMove, SourceThatCannotBeRemovedIsReportedWithTheCopyComplete) {
  FilesFixture f;
  const std::string content = bigContent();
  test::writeFile(f.path("src"), content);
  f.fs.inject(FsOp::kRemove, f.path("src"), test::winSharingViolation(),
              test::FaultyFileSystem::kAlways);

  auto r = moveFileCrossDevice(f.env, f.path("src"), f.path("dst"));

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "remove " + f.path("src") +
                ": The process cannot access the file because it is being used by another "
                "process.");
  EXPECT_EQ(f.fs.count(FsOp::kRemove, f.path("src")), 10);
  EXPECT_EQ(f.clock.totalSlept(), milliseconds(9'550));
  EXPECT_EQ(test::readFile(f.path("dst")), content);
  EXPECT_EQ(test::readFile(f.path("src")), content);
  EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
}

// Any failure before the copy has replaced the destination (a full volume, a failing disk,
// a rename refused) leaves the destination with its old content at every moment, takes the
// temporary copy away and leaves the source as it was. The faults on the copy's side hit
// its temporary file, the only file that is created, written, flushed or renamed.
TEST(CopyingMove, FailureBeforeTheReplacementLeavesTheOldDestination) {
  struct Case {
    FsOp op;
    const char* path;  // whose file the fault hits: "src", or "" for the temporary copy
    int code;
    const char* want;  // message after the path
  };
  const Case cases[] = {
      {FsOp::kRead, "src", EIO, ": Input/output error"},
      {FsOp::kCreate, "", ENOSPC, ": No space left on device"},
      {FsOp::kWrite, "", ENOSPC, ": No space left on device"},
      {FsOp::kSync, "", EIO, ": Input/output error"},
      {FsOp::kClose, "", ENOSPC, ": No space left on device"},
      {FsOp::kRename, "", EIO, ": Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(test::opName(c.op)) + " " + c.path);
    FilesFixture f;
    const std::string content = bigContent();
    const std::string dst = f.path("dst");
    test::writeFile(f.path("src"), content);
    test::writeFile(dst, "old");
    test::ContentWatch watch(f.fs, dst, {"old"});
    const std::string faulted = *c.path ? f.path(c.path) : "";
    f.fs.inject(c.op, faulted, test::posixFault(c.code), 1);

    auto r = moveFileCrossDevice(f.env, f.path("src"), dst);

    ASSERT_FALSE(r);
    const std::string& msg = r.error().message();
    if (*c.path) {
      EXPECT_EQ(msg, std::string(test::opName(c.op)) + " " + faulted + c.want);
    } else {
      const std::string head = std::string(test::opName(c.op)) + " ";
      const std::string tmp = msg.substr(head.size(), test::copyPathLength(dst));
      EXPECT_TRUE(test::isCopyBeside(tmp, dst)) << msg;
      EXPECT_EQ(msg, head + tmp + (c.op == FsOp::kRename ? " " + dst : "") + c.want);
    }
    EXPECT_EQ(watch.firstBreach(), "");
    EXPECT_EQ(test::readFile(dst), "old");
    EXPECT_EQ(test::readFile(f.path("src")), content);
    EXPECT_TRUE(test::tempCopiesIn(f.dir.path()).empty());
    EXPECT_EQ(f.fs.count(FsOp::kRemove, dst), 0);
  }
}

TEST(CopyingMove, MissingSourceFailsWithTheOpenError) {
  FilesFixture f;
  auto r = moveFileCrossDevice(f.env, f.path("absent"), f.path("dst"));
  ASSERT_FALSE(r);
#ifdef _WIN32
  const std::string noSuchFile = win::errorText(ERROR_FILE_NOT_FOUND);
#else
  const std::string noSuchFile = "No such file or directory";
#endif
  EXPECT_EQ(r.error().message(), "open " + f.path("absent") + ": " + noSuchFile);
  EXPECT_FALSE(test::exists(f.path("dst")));
}

}  // namespace
}  // namespace vesk
