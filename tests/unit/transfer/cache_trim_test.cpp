#include "transfer/cache_trim.h"
#include "transfer/chunk_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kKept = sha256Hex("kept");
const std::string kUnused = sha256Hex("unused");
const std::string kOtherKept = sha256Hex("other kept");

class CacheTrimTest : public ::testing::Test {
 protected:
  std::string cacheDir() const { return dir / "cache/chunks"; }
  std::string entry(const std::string& hash) const { return ChunkCache::pathIn(cacheDir(), hash); }

  void put(const std::string& path, std::chrono::hours age = 0h) {
    test::writeFile(path, "x");
    const FileTime t = clock.now() - age;
    ASSERT_TRUE(osFileSystem().setTimes(path, t, t));
  }
  bool link(const std::string& target, const std::string& at, bool folder) {
    std::error_code ec;
    fs::create_directories(fs::path(at).parent_path(), ec);
    if (folder) {
      fs::create_directory_symlink(target, at, ec);
    } else {
      fs::create_symlink(target, at, ec);
    }
    return !ec;
  }
  // Every entry (file, folder or link) below root, relative to it.
  static std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      out.insert(fs::relative(e.path(), root).generic_string());
    }
    return out;
  }
  void trim(FileSystem& files) {
    const ChunkCache cache(FileEnv{files, clock}, client, "", cacheDir());
    cache.trim({kKept, kOtherKept});
  }

  test::TempDir dir;
  test::FakeClock clock;
  test::FakeHttpClient client{clock};  // asked for nothing
};

TEST_F(CacheTrimTest, KeepsTheListedChunksAndYoungPartFilesOnly) {
  const std::string part = entry(kUnused) + ".4242.part";
  const std::string oldPart = entry(kKept) + ".17.part";
  put(entry(kKept));
  put(entry(kUnused), 1000h);
  put(ChunkCache::pathIn(cacheDir(), "zz" + kOtherKept.substr(2)));  // not a chunk of the release
  put(cacheDir() + "/" + kOtherKept.substr(0, 2) + "x/" + kOtherKept);  // in the wrong folder
  put(part, 23h);
  put(oldPart, 25h);
  test::writeFile(entry(kUnused) + "-folder/inner", "x");  // a folder in a fan-out folder
  put(cacheDir() + "/stray-top-level-file");

  trim(osFileSystem());

  const auto rel = [&](const std::string& p) {
    return fs::relative(p, cacheDir()).generic_string();
  };
  EXPECT_EQ(
      tree(cacheDir()),
      (std::set<std::string>{kKept.substr(0, 2), rel(entry(kKept)), kUnused.substr(0, 2), rel(part),
                             rel(entry(kUnused) + "-folder"), rel(entry(kUnused) + "-folder/inner"),
                             "zz", kOtherKept.substr(0, 2) + "x", "stray-top-level-file"}));
}

// Nothing outside the cache is touched, whatever links inside it point to.
TEST_F(CacheTrimTest, NeverFollowsALinkOutOfTheCache) {
  put(dir / "outside/" + kUnused);
  put(dir / "outside/file");
  put(entry(kUnused));
  if (!link(dir / "outside/file", entry(sha256Hex("linked")), false) ||
      !link(dir / "outside", cacheDir() + "/ln", true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  trim(osFileSystem());
  EXPECT_EQ(tree(dir / "outside"), (std::set<std::string>{kUnused, "file"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry(sha256Hex("linked")))));
  EXPECT_FALSE(fs::exists(entry(kUnused)));
  EXPECT_TRUE(fs::is_symlink(cacheDir() + "/ln")) << "a link in a fan-out folder's place stays";

  // A cache folder that is itself a link is left alone.
  put(dir / "elsewhere/" + kUnused.substr(0, 2) + "/" + kUnused);
  fs::remove_all(dir / "cache");
  ASSERT_TRUE(link(dir / "elsewhere", cacheDir(), true));
  trim(osFileSystem());
  EXPECT_TRUE(fs::exists(dir / "elsewhere/" + kUnused.substr(0, 2) + "/" + kUnused));
}

TEST_F(CacheTrimTest, FailuresArePassedOver) {
  const std::string a = sha256Hex("a"), b = sha256Hex("b");
  put(entry(a));
  put(entry(b));
  put(entry(kUnused));
  test::FaultyFileSystem faulty(osFileSystem());
  faulty.inject(test::FsOp::kRemove, entry(a), test::posixFault(EACCES),
                test::FaultyFileSystem::kAlways);
  faulty.inject(test::FsOp::kListDir, joinPath({cacheDir(), b.substr(0, 2)}),
                test::posixFault(EIO));
  trim(faulty);
  EXPECT_TRUE(fs::exists(entry(a)));
  EXPECT_TRUE(fs::exists(entry(b)) || b.substr(0, 2) == kUnused.substr(0, 2));
  EXPECT_FALSE(fs::exists(entry(kUnused)));

  test::FaultyFileSystem unlisted(osFileSystem());
  unlisted.inject(test::FsOp::kListDir, "", test::posixFault(EIO), test::FaultyFileSystem::kAlways);
  put(entry(kUnused));
  trim(unlisted);
  EXPECT_TRUE(fs::exists(entry(kUnused)));
}

// The staging area loses the staging files that killed runs left a day ago and more, at any
// depth, and nothing else: younger ones may be a live updater's, and folders stay.
TEST_F(CacheTrimTest, StagingAreaLosesOnlyDayOldPartFiles) {
  const std::string stage = dir / "staging";
  struct Case {
    const char* path;
    std::chrono::hours age;
    bool kept;
  };
  const Case cases[] = {
      {"a.pak.17.part", 25h, false},
      {"a.pak.18.part", 23h, true},
      {"exactly.19.part", 24h, true},
      {"data/sub/deep/b.pak.4242.part", 1000h, false},
      {"data/sub/c.pak.5.part", 1h, true},
      {"data/notes.txt", 1000h, true},
      {"data/c.pak", 1000h, true},
      {"data/old.part/inner.txt", 1000h, true},
      {"data/old.part/inner.pak.3.part", 1000h, false},
  };
  for (const Case& c : cases) put(stage + "/" + c.path, c.age);
  // A folder named like a staging file, old itself, is a folder all the same.
  const FileTime old = clock.now() - 1000h;
  ASSERT_TRUE(osFileSystem().setTimes(stage + "/data/old.part", old, old));

  trimStagingLeftovers(FileEnv{osFileSystem(), clock}, stage);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs::exists(stage + "/" + c.path), c.kept);
  }
  EXPECT_TRUE(fs::is_directory(stage + "/data/sub/deep"));
}

// Nothing outside the staging area is touched, whatever links inside it point to.
TEST_F(CacheTrimTest, StagingTrimNeverFollowsALink) {
  const std::string stage = dir / "staging";
  put(dir / "outside/target.7.part", 1000h);
  put(dir / "outside/inner/a.pak.8.part", 1000h);
  put(stage + "/own.9.part", 1000h);
  if (!link(dir / "outside/target.7.part", stage + "/linked.7.part", false) ||
      !link(dir / "outside/inner", stage + "/data/inner", true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  const std::set<std::string> outside{"target.7.part", "inner", "inner/a.pak.8.part"};
  const FileEnv env{osFileSystem(), clock};

  trimStagingLeftovers(env, stage);
  EXPECT_EQ(tree(dir / "outside"), outside);
  EXPECT_FALSE(fs::exists(stage + "/own.9.part"));
  EXPECT_TRUE(fs::is_symlink(stage + "/linked.7.part")) << "a link is no staging file";
  EXPECT_TRUE(fs::is_symlink(stage + "/data/inner"));

  // A staging folder that is itself a link is left alone.
  fs::remove_all(stage);
  ASSERT_TRUE(link(dir / "outside", stage, true));
  trimStagingLeftovers(env, stage);
  EXPECT_EQ(tree(dir / "outside"), outside);
}

TEST_F(CacheTrimTest, StagingTrimPassesOverFailures) {
  const std::string stage = dir / "staging";
  // Native paths: the faults match the paths the trim forms.
  const std::string held = joinPath({stage, "a", "held.1.part"});
  const std::string gone = joinPath({stage, "a", "gone.2.part"});
  const std::string unlisted = joinPath({stage, "b", "x.3.part"});
  const std::string listed = joinPath({stage, "c", "y.4.part"});
  for (const auto& p : {held, gone, unlisted, listed}) put(p, 1000h);
  test::FaultyFileSystem faulty(osFileSystem());
  faulty.inject(test::FsOp::kRemove, held, test::posixFault(EACCES),
                test::FaultyFileSystem::kAlways);
  faulty.inject(test::FsOp::kListDir, joinPath({stage, "b"}), test::posixFault(EIO));

  trimStagingLeftovers(FileEnv{faulty, clock}, stage);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(unlisted));
  EXPECT_FALSE(fs::exists(listed));
}

}  // namespace
}  // namespace vesk
