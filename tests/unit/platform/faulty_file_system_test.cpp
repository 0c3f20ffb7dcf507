#include "support/faulty_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace vesk::test {
namespace {

using Calls = std::vector<FaultyFileSystem::Call>;

TEST(FaultyFileSystem, FailsTheChosenCallsThenPassesThrough) {
  TempDir dir;
  FaultyFileSystem fs(osFileSystem());
  const std::string a = dir / "a", b = dir / "b";
  writeFile(a, "x");
  fs.inject(FsOp::kRemove, a, winSharingViolation(Lang::kChinese), 2);
  fs.inject(FsOp::kRename, b, posixFault(EXDEV));  // matches the destination too

  for (int i = 0; i < 2; ++i) {
    auto r = fs.remove(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "remove " + a + ": 另一个程序正在使用此文件，进程无法访问。");
    EXPECT_EQ(r.error().osDomain(), OsDomain::kWindows);
    EXPECT_EQ(r.error().osCode(), 32);
    EXPECT_TRUE(exists(a)) << "a failing call does not reach the real file system";
  }
  auto moved = fs.rename(a, b);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "rename " + a + " " + b + ": Invalid cross-device link");
  EXPECT_EQ(moved.error().osCode(), EXDEV);
  EXPECT_TRUE(fs.rename(a, b));
  EXPECT_TRUE(fs.remove(b));

  EXPECT_EQ(fs.calls(), (Calls{{FsOp::kRemove, a, "", true},
                               {FsOp::kRemove, a, "", true},
                               {FsOp::kRename, a, b, true},
                               {FsOp::kRename, a, b, false},
                               {FsOp::kRemove, b, "", false}}));
}

TEST(FaultyFileSystem, FaultsOnOpenFilesAnyPathAndWhileHeld) {
  TempDir dir;
  FaultyFileSystem fs(osFileSystem());
  const std::string p = dir / "f";
  fs.inject(FsOp::kWrite, p, posixFault(ENOSPC));
  fs.injectError(FsOp::kSync, "", Error("sync: custom"), FaultyFileSystem::kAlways);
  bool held = true;
  fs.injectWhile(FsOp::kOpenRead, p, winLockViolation(), [&] { return held; });

  auto file = fs.create(p);
  ASSERT_TRUE(file);
  const std::uint8_t byte = 'x';
  auto w = (*file)->write({&byte, 1});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write " + p + ": No space left on device");
  EXPECT_TRUE((*file)->write({&byte, 1}));
  for (int i = 0; i < 2; ++i) {
    auto s = (*file)->sync();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "sync: custom");
  }
  EXPECT_TRUE((*file)->close());
  EXPECT_EQ(readFile(p), "x");

  EXPECT_FALSE(fs.openRead(p));
  EXPECT_FALSE(fs.openRead(p));
  held = false;
  EXPECT_TRUE(fs.openRead(p));
  EXPECT_EQ(fs.count(FsOp::kOpenRead, p), 3);

  fs.clearFaults();
  auto again = fs.create(p);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->sync());
}

// Faked volumes answer for their folder and every folder below it, the nearest first;
// other paths, and a folder that only begins with the same letters, reach the real one.
TEST(FaultyFileSystem, FakedVolumesAnswerForTheirFoldersAndFaultsComeFirst) {
  TempDir dir;
  FaultyFileSystem fs(osFileSystem());
  const std::string game = dir / "game", data = dir / "game/data", near = dir / "gamex";
  for (const std::string& p : {data + "/x/y", dir / "game/other", near}) {
    ASSERT_TRUE(fs.mkdirAll(p, 0755));
  }
  fs.fakeVolume(game, {1, 1000});
  fs.fakeVolume(data, {2, 20});
  auto real = osFileSystem().volumeSpace(dir.path());
  ASSERT_TRUE(real);

  struct Case {
    std::string path;
    VolumeSpace want;
  };
  const Case cases[] = {
      {game, {1, 1000}},                 // the folder itself
      {dir / "game/other", {1, 1000}},   // below it
      {data, {2, 20}},                   // a nearer folder
      {dir / "game/data/x/y", {2, 20}},  // below the nearer folder
      {near, {real->volume, 0}},         // the same letters, another folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = fs.volumeSpace(c.path);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->volume, c.want.volume);
    if (c.want.available != 0) {
      EXPECT_EQ(got->available, c.want.available);
    }
  }

  auto missing = fs.volumeSpace(dir / "game/absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().message();

  fs.inject(FsOp::kVolumeSpace, data, posixFault(EIO));
  auto failed = fs.volumeSpace(data);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "statfs " + data + ": Input/output error");
  EXPECT_TRUE(fs.volumeSpace(data));
}

}  // namespace
}  // namespace vesk::test
