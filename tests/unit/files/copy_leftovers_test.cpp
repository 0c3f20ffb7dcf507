#include "files/copy_leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "support/scoped_chdir.h"

namespace vesk {
namespace {

using test::FilesFixture;
using test::FsOp;

// The files a manifest lists, relative to the game folder as a run names them: two in data/,
// one at the top, and a game file whose own name reads like a temporary copy.
const std::vector<std::string> kListed = {"data/a.pak", "data/b.pak", "top.dat",
                                          "data/c.0123456789abcdef.vesk-tmp"};

// What is in the game folder besides the listed files, and whether it must be gone after
// the clearing.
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
    {"data/a.pak.0123456789ABCDEF.vesk-tmp", false},   // the copying move writes lower case
    {"data/a.pak.0123456789abcde.vesk-tmp", false},    // 15 digits
    {"data/a.pak.0123456789abcdef0.vesk-tmp", false},  // 17 digits
    {"data/a.pak.0123456789abcdeg.vesk-tmp", false},
    {"data/a.pak-0123456789abcdef.vesk-tmp", false},
    {"data/.0123456789abcdef.vesk-tmp", false},  // no name before the random part
    {"data/a.pak.0123456789abcdef.vesk-tmp.old", false},
    {"data/a.pak.0123456789abcdef.vesk-temp", false},
    {"data/a.pak.0123456789abcdef.VESK-TMP", false},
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

  // The clearing as a run does it: from the game folder, with the manifest's paths.
  void clear() {
    test::ScopedChdir cd(f.dir.path());
    removeTemporaryCopies(f.fs, kListed);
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

// A link or a folder with a copy's name is no copy of ours: it stays, and a link's target,
// a copy's name though it has, in a folder of no listed file, is never reached through it.
TEST_F(CopyLeftovers, LeavesLinksAndFoldersWithACopysName) {
  const std::string target = f.path("other/t.pak.1111111111111111.vesk-tmp");
  test::writeFile(target, "outside");
  const std::string link = f.path("data/l.pak.2222222222222222.vesk-tmp");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = f.path("data/d.pak.3333333333333333.vesk-tmp");
  ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
  const std::string folder = f.path("data/f.pak.4444444444444444.vesk-tmp");
  test::writeFile(folder + "/inside.0123456789abcdef.vesk-tmp", "in a folder");

  clear();
  EXPECT_TRUE(test::exists(link));
  EXPECT_EQ(test::readFile(target), "outside");
  char buf[16];
  EXPECT_GT(::readlink(dangling.c_str(), buf, sizeof buf), 0) << "the dangling link is gone";
  EXPECT_EQ(test::readFile(folder + "/inside.0123456789abcdef.vesk-tmp"), "in a folder");
  EXPECT_FALSE(test::exists(f.path("data/a.pak.0123456789abcdef.vesk-tmp")));
}

// A folder that cannot be listed and a copy that cannot be removed cost only themselves:
// the other folders and copies are still cleared, and nothing is reported.
TEST_F(CopyLeftovers, AFailedListingOrRemovalIsPassedOver) {
  f.fs.inject(FsOp::kListDir, ".", test::posixFault(EACCES), test::FaultyFileSystem::kAlways);
  f.fs.inject(FsOp::kRemove, "data/a.pak.0123456789abcdef.vesk-tmp", test::posixFault(EBUSY),
              test::FaultyFileSystem::kAlways);
  clear();
  EXPECT_TRUE(test::exists(f.path("top.dat.aaaaaaaaaaaaaaaa.vesk-tmp")));
  EXPECT_TRUE(test::exists(f.path("data/a.pak.0123456789abcdef.vesk-tmp")));
  EXPECT_FALSE(test::exists(f.path("data/a.pak.fedcba9876543210.vesk-tmp")));
  EXPECT_FALSE(test::exists(f.path("data/gone.pak.00000000000000ff.vesk-tmp")));
}

}  // namespace
}  // namespace vesk
