#include "driver/cache_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "platform/part_path.h"
#include "support/capture_console.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/memory_file_system.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// The cache steps of one run: a game folder and a working area of its own, in memory.
class CacheSteps : public ::testing::Test {
 protected:
  test::MemoryFileSystem fs;
  test::CaptureConsole console;
  test::FakeClock clock;
  test::FakeHttpClient http{clock};
  RunContext ctx{Settings{"https://updates.test", "1.0.3", "", 6, {}},
                 WorkingArea::under("/tmp"),
                 GameFolder::at("/games/vesk"),
                 fs,
                 clock,
                 console,
                 http};

  void write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(fs.put(path, bytes));
  }
  std::string read(const std::string& path) {
    auto bytes = fs.get(path);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes ? *bytes : std::string();
  }
  bool exists(const std::string& path) { return fs.stat(path).has_value(); }

  // Where another process, killed meanwhile, built the file at manifest path.
  std::string leftover(const std::string& path) const {
    return partPathFor(joinPath({ctx.area.stageDir, manifestToNative(path)}),
                       currentProcessId() + 1);
  }
};

ChunkCache cacheOf(RunContext& ctx) {
  return ChunkCache(FileEnv{ctx.fs, ctx.clock}, ctx.http, ctx.settings.baseURL, ctx.area.cacheDir);
}

FileEntry fileOf(const std::string& path, const std::vector<std::string>& chunks) {
  FileEntry f;
  f.path = path;
  for (const std::string& c : chunks) {
    f.chunks.push_back({sha256Hex(c), static_cast<std::int64_t>(c.size())});
  }
  return f;
}

// The count printed covers the chunks found in the installed copy and in a staging file a
// killed run left; what neither holds stays to download.
TEST_F(CacheSteps, ReusedCountIncludesChunksOfStagingFilesLeftBehind) {
  write(ctx.game.file("data/one.dat"), "AAAAbbbbcccc");
  write(leftover("data/one.dat"), std::string(4, '\0') + "BBBB");
  Manifest man;
  man.files.push_back(fileOf("data/one.dat", {"AAAA", "BBBB", "CCCC"}));
  std::vector<Chunk> missing;
  for (const Chunk& c : man.files[0].chunks) missing.push_back({c.sha256, c.size});

  {
    const std::unordered_set<std::string> found =
        reuseInstalledChunks(ctx, cacheOf(ctx), man, man.files, missing);
    std::erase_if(missing, [&](const Chunk& c) { return found.contains(c.sha256); });
  }

  EXPECT_EQ(console.lines(), std::vector<std::string>{"Reused chunks from installed files: 2"});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].sha256, sha256Hex("CCCC"));
  EXPECT_EQ(read(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("BBBB"))), "BBBB");
  EXPECT_EQ(read(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("AAAA"))), "AAAA");
}

// After a successful run the day-old staging files of killed runs go with the cache's trim,
// and like it only when no other run uses the working area.
TEST_F(CacheSteps, DayOldStagingFilesGoOnlyWhenNoOtherRunUsesTheCache) {
  ASSERT_TRUE(fs.makePrivateDir(ctx.area.tempRoot));
  const std::string old = leftover("data/old.pak"), young = leftover("young.pak");
  const Manifest man;
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "alone" : "another run holds the cache lock");
    for (const std::string& p : {old, young}) write(p, "x");
    const FileTime dayAndMore = clock.now() - 25h;
    ASSERT_TRUE(fs.setTimes(old, dayAndMore, dayAndMore));
    // The other run's lock, taken through the same file system as another process's.
    std::optional<FileLock> other;
    if (!alone) {
      auto held = fs.tryLock(joinPath({ctx.area.tempRoot, kCacheLockName}), LockMode::kShared);
      ASSERT_TRUE(held && held->has_value());
      other = std::move(**held);
    }
    FileLock lock = shareChunkCache(ctx);

    trimCacheAfterSuccess(ctx, cacheOf(ctx), UpdatePlan::of({}, {}, {}), lock);

    EXPECT_EQ(exists(old), !alone);
    EXPECT_TRUE(exists(young));
  }
}

}  // namespace
}  // namespace vesk
