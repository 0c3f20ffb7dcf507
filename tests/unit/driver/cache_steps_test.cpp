#include "driver/cache_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::exists;
using test::writeFile;

// The cache steps of one run: a game folder and a working area of its own.
class CacheSteps : public ::testing::Test {
 protected:
  test::TempDir game;
  test::TempDir temp;
  test::CaptureConsole console;
  test::FakeClock clock;
  test::FakeHttpClient http{clock};
  RunContext ctx{Settings{"https://updates.test", "1.0.3", "", 6, {}},
                 WorkingArea::under(temp.path()),
                 GameFolder::at(game.path()),
                 osFileSystem(),
                 clock,
                 console,
                 http};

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
  writeFile(game / "data/one.dat", "AAAAbbbbcccc");
  writeFile(leftover("data/one.dat"), std::string(4, '\0') + "BBBB");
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
  EXPECT_EQ(test::readFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("BBBB"))), "BBBB");
  EXPECT_EQ(test::readFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("AAAA"))), "AAAA");
}

// After a successful run the day-old staging files of killed runs go with the cache's trim,
// and like it only when no other run uses the working area.
TEST_F(CacheSteps, DayOldStagingFilesGoOnlyWhenNoOtherRunUsesTheCache) {
  ASSERT_EQ(::mkdir(ctx.area.tempRoot.c_str(), 0700), 0);
  const std::string old = leftover("data/old.pak"), young = leftover("young.pak");
  const Manifest man;
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "alone" : "another run holds the cache lock");
    for (const std::string& p : {old, young}) writeFile(p, "x");
    const FileTime dayAndMore = clock.now() - 25h;
    ASSERT_TRUE(osFileSystem().setTimes(old, dayAndMore, dayAndMore));
    std::optional<test::LockHolder> other;
    if (!alone) {
      other.emplace(joinPath({ctx.area.tempRoot, kCacheLockName}), LockMode::kShared);
      ASSERT_TRUE(other->holding());
    }
    FileLock lock = shareChunkCache(ctx);

    trimCacheAfterSuccess(ctx, cacheOf(ctx), UpdatePlan::of({}, {}, {}), lock);

    EXPECT_EQ(exists(old), !alone);
    EXPECT_TRUE(exists(young));
  }
}

}  // namespace
}  // namespace vesk
