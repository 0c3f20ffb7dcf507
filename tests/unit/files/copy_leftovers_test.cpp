#include "files/copy_leftovers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/path.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace vesk {
namespace {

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

// The game folder in memory, seen through a fault-injecting wrapper.
struct CopyLeftovers : ::testing::Test {
  test::MemoryFileSystem disk;
  test::FaultyFileSystem fs{disk};
  const std::string game = joinPath({"/", "game"});

  void SetUp() override {
    for (const std::string& p : kListed) write(path(p), "game file " + p);
    for (const Entry& e : kEntries) write(path(e.path), "dead copy");
  }

  std::string path(const std::string& rel) const { return game + "/" + rel; }
  void write(const std::string& p, const std::string& content) {
    ASSERT_TRUE(disk.put(p, content));
  }
  std::string read(const std::string& p) {
    auto content = disk.get(p);
    EXPECT_TRUE(content) << content.error().message();
    return content ? *content : std::string();
  }
  bool exists(const std::string& p) { return disk.exists(p); }

  // The clearing as a run does it: from the game folder, the file system's working
  // directory, with the manifest's paths made native.
  void clear() {
    std::vector<std::string> native;
    for (const std::string& p : kListed) native.push_back(manifestToNative(p));
    ASSERT_TRUE(disk.changeDir(game));
    removeTemporaryCopies(fs, native);
  }
};

TEST_F(CopyLeftovers, RemovesExactlyTheCopiesBesideListedFiles) {
  clear();
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(exists(path(e.path)), !e.removed);
  }
  for (const std::string& p : kListed) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(exists(path(p)));
    EXPECT_EQ(read(path(p)), "game file " + p);
  }
  // data/ holds three listed files and is listed once; the top folder once.
  int listings = 0;
  for (const auto& c : fs.calls()) listings += c.op == FsOp::kListDir ? 1 : 0;
  EXPECT_EQ(listings, 2);
}

// A link with a copy's name is no copy of ours: it stays, and what it points to (a copy's
// name though it has, in a folder of no listed file) is never reached through it.
TEST_F(CopyLeftovers, LeavesLinksWithACopysName) {
  const std::string target = path("other/t.pak.1111111111111111.vesk-tmp");
  write(target, "outside");
  const std::string fileLink = path("data/l.pak.2222222222222222.vesk-tmp");
  const std::string folderLink = path("data/m.pak.3333333333333333.vesk-tmp");
  ASSERT_TRUE(disk.symlink(target, fileLink));
  ASSERT_TRUE(disk.symlink(path("other"), folderLink));

  clear();
  EXPECT_EQ(read(fileLink), "outside") << "the link to a file is gone";
  EXPECT_TRUE(exists(folderLink + "/t.pak.1111111111111111.vesk-tmp"))
      << "the link to a folder is gone, or was followed";
  EXPECT_EQ(read(target), "outside");
  EXPECT_FALSE(exists(path("data/a.pak.0123456789abcdef.vesk-tmp")));
}

// Nor is a folder with a copy's name, empty or not; what it holds is in no listed folder.
TEST_F(CopyLeftovers, LeavesFoldersWithACopysName) {
  const std::string empty = path("data/e.pak.4444444444444444.vesk-tmp");
  ASSERT_TRUE(disk.mkdirAll(empty, 0755));
  const std::string full = path("data/f.pak.5555555555555555.vesk-tmp");
  write(full + "/inside.0123456789abcdef.vesk-tmp", "in a folder");

  clear();
  auto info = disk.stat(empty);
  EXPECT_TRUE(info && info->isDir);
  EXPECT_EQ(read(full + "/inside.0123456789abcdef.vesk-tmp"), "in a folder");
  EXPECT_FALSE(exists(path("data/a.pak.0123456789abcdef.vesk-tmp")));
}

// A folder that cannot be listed and a copy that cannot be removed cost only themselves:
// the other folders and copies are still cleared.
TEST_F(CopyLeftovers, AFailedListingOrRemovalIsPassedOver) {
  fs.inject(FsOp::kListDir, ".", test::posixFault(EACCES), test::FaultyFileSystem::kAlways);
  fs.inject(FsOp::kRemove, manifestToNative("data/a.pak.0123456789abcdef.vesk-tmp"),
              test::posixFault(EBUSY), test::FaultyFileSystem::kAlways);
  clear();
  EXPECT_TRUE(exists(path("top.dat.aaaaaaaaaaaaaaaa.vesk-tmp")));
  EXPECT_TRUE(exists(path("data/a.pak.0123456789abcdef.vesk-tmp")));
  EXPECT_FALSE(exists(path("data/a.pak.fedcba9876543210.vesk-tmp")));
  EXPECT_FALSE(exists(path("data/gone.pak.00000000000000ff.vesk-tmp")));
}

}  // namespace
}  // namespace vesk
