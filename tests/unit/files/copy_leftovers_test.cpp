#include "files/copy_leftovers.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/path.h"
#include "support/files_fixture.h"
#include "support/scoped_chdir.h"
#ifdef _WIN32
#include "platform/windows/win_text.h"
#endif

namespace vesk {
namespace {

using test::FilesFixture;
using test::FsOp;

// The files a manifest lists, relative to the game folder: two in data/, one at the top, and
// a game file whose own name reads like a temporary copy.
const std::vector<std::string> kListed = {"data/a.pak", "data/b.pak", "top.dat",
                                          "data/c.0123456789abcdef.vesk-tmp"};

// What is in the game folder besides the listed files, and whether it must be gone after
// the clearing. No two names differ in letter case only, so the table holds on Windows too.
struct Entry {
  const char* path;
  bool removed;
};

const Entry kEntries[] = {
    {"data/a.pak.0123456789abcdef.vesk-tmp", true},
    {"data/a.pak.fedcba9876543210.vesk-tmp", true},     // a second dead copy of one file
    {"data/gone.pak.00000000000000ff.vesk-tmp", true},  // of a file no longer listed
    {"data/x.y.9999999999999999.vesk-tmp", true},
    {"top.dat.aaaaaaaaaaaaaaaa.vesk-tmp", true},
    {"data/upper.0123456789ABCDEF.vesk-tmp", false},   // the copying move writes lower case
    {"data/a.pak.0123456789abcde.vesk-tmp", false},    // 15 digits
    {"data/a.pak.0123456789abcdef0.vesk-tmp", false},  // 17 digits
    {"data/a.pak.0123456789abcdeg.vesk-tmp", false},
    {"data/a.pak-0123456789abcdef.vesk-tmp", false},
    {"data/.0123456789abcdef.vesk-tmp", false},  // no name before the random part
    {"data/a.pak.0123456789abcdef.vesk-tmp.old", false},
    {"data/a.pak.0123456789abcdef.vesk-temp", false},
    {"data/suffix.0123456789abcdef.VESK-TMP", false},
    {"data/a.pak.0123456789abcdef", false},
    {"data/.vesk-tmp", false},
    {"data/a.pak.vesk-tmp", false},  // a game file that merely ends in the suffix
    {"data/sub/a.pak.0123456789abcdef.vesk-tmp", false},  // in a folder with no listed file
    {"other/a.pak.0123456789abcdef.vesk-tmp", false},
};

struct CopyLeftovers : ::testing::Test {
  FilesFixture f;

  void SetUp() override {
    for (const std::string& p : kListed) test::writeFile(f.path(p), "game file " + p);
    for (const Entry& e : kEntries) test::writeFile(f.path(e.path), "dead copy");
  }

  // The clearing as a run does it: from the game folder, with the manifest's paths made
  // native.
  void clear() {
    std::vector<std::string> native;
    for (const std::string& p : kListed) native.push_back(manifestToNative(p));
    test::ScopedChdir cd(f.dir.path());
    removeTemporaryCopies(f.fs, native);
  }
};

TEST_F(CopyLeftovers, RemovesExactlyTheCopiesBesideListedFiles) {
  clear();
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(test::exists(f.path(e.path)), !e.removed);
  }
  for (const std::string& p : kListed) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(test::exists(f.path(p)));
    EXPECT_EQ(test::readFile(f.path(p)), "game file " + p);
  }
  // data/ holds three listed files and is listed once; the top folder once.
  int listings = 0;
  for (const auto& c : f.fs.calls()) listings += c.op == FsOp::kListDir ? 1 : 0;
  EXPECT_EQ(listings, 2);
}

// Makes a symbolic link at link to target; false when the system refuses. Wine 8 answers
// success and makes nothing, so on Windows the link must be seen afterwards.
bool makeLink(const std::string& target, const std::string& link, bool toFolder) {
#ifdef _WIN32
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(win::widen(link).c_str(), win::widen(target).c_str(), flags))
    return false;
  const DWORD attrs = GetFileAttributesW(win::widen(link).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  (void)toFolder;
  return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// A link with a copy's name is no copy of ours: it stays, and what it points to (a copy's
// name though it has, in a folder of no listed file) is never reached through it.
TEST_F(CopyLeftovers, LeavesLinksWithACopysName) {
  const std::string target = f.path("other/t.pak.1111111111111111.vesk-tmp");
  test::writeFile(target, "outside");
  const std::string fileLink = f.path("data/l.pak.2222222222222222.vesk-tmp");
  const std::string folderLink = f.path("data/m.pak.3333333333333333.vesk-tmp");
  if (!makeLink(target, fileLink, false) || !makeLink(f.path("other"), folderLink, true))
    GTEST_SKIP() << "this system makes no symbolic links here";

  clear();
  EXPECT_EQ(test::readFile(fileLink), "outside") << "the link to a file is gone";
  EXPECT_TRUE(test::exists(folderLink + "/t.pak.1111111111111111.vesk-tmp"))
      << "the link to a folder is gone, or was followed";
  EXPECT_EQ(test::readFile(target), "outside");
  EXPECT_FALSE(test::exists(f.path("data/a.pak.0123456789abcdef.vesk-tmp")));
}

// Nor is a folder with a copy's name, empty or not; what it holds is in no listed folder.
TEST_F(CopyLeftovers, LeavesFoldersWithACopysName) {
  const std::string empty = f.path("data/e.pak.4444444444444444.vesk-tmp");
  std::filesystem::create_directory(empty);
  const std::string full = f.path("data/f.pak.5555555555555555.vesk-tmp");
  test::writeFile(full + "/inside.0123456789abcdef.vesk-tmp", "in a folder");

  clear();
  EXPECT_TRUE(std::filesystem::is_directory(empty));
  EXPECT_EQ(test::readFile(full + "/inside.0123456789abcdef.vesk-tmp"), "in a folder");
  EXPECT_FALSE(test::exists(f.path("data/a.pak.0123456789abcdef.vesk-tmp")));
}

// A folder that cannot be listed and a copy that cannot be removed cost only themselves:
// the other folders and copies are still cleared.
TEST_F(CopyLeftovers, AFailedListingOrRemovalIsPassedOver) {
  f.fs.inject(FsOp::kListDir, ".", test::posixFault(EACCES), test::FaultyFileSystem::kAlways);
  f.fs.inject(FsOp::kRemove, manifestToNative("data/a.pak.0123456789abcdef.vesk-tmp"),
              test::posixFault(EBUSY), test::FaultyFileSystem::kAlways);
  clear();
  EXPECT_TRUE(test::exists(f.path("top.dat.aaaaaaaaaaaaaaaa.vesk-tmp")));
  EXPECT_TRUE(test::exists(f.path("data/a.pak.0123456789abcdef.vesk-tmp")));
  EXPECT_FALSE(test::exists(f.path("data/a.pak.fedcba9876543210.vesk-tmp")));
  EXPECT_FALSE(test::exists(f.path("data/gone.pak.00000000000000ff.vesk-tmp")));
}

}  // namespace
}  // namespace vesk
