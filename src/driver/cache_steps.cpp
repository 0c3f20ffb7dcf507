#include "driver/cache_steps.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "common/path.h"
#include "release/chunking_info.h"
#include "transfer/cache_trim.h"
#include "transfer/seed.h"

namespace vesk {
namespace {

// Installed files are read for seeding by this many threads: cutting and hashing keep a
// core busy each.
constexpr int kSeedThreads = 2;

}  // namespace

std::unordered_set<std::string> reuseInstalledChunks(RunContext& ctx, const ChunkCache& cache,
                                                     const Manifest& man,
                                                     std::span<const FileEntry> files,
                                                     const std::vector<Chunk>& missing) {
  std::unordered_set<std::string> reused = seedFromInstalledFiles(
      cache, ctx.game, ctx.area.stageDir, files, chunkSizesOf(man.chunking), missing, kSeedThreads);
  if (!reused.empty()) {
    ctx.console.line("Reused chunks from installed files: " + std::to_string(reused.size()));
  }
  return reused;
}

FileLock shareChunkCache(RunContext& ctx, LockWait wait) {
  auto lock = lockFileWaiting(ctx.fs, joinPath({ctx.area.tempRoot, kCacheLockName}), ctx.clock,
                              wait, LockMode::kShared);
  // A cache lock that fails costs only the trim; the run itself does not need it.
  if (!lock || !lock->has_value()) return FileLock{};
  return std::move(**lock);
}

void trimCacheAfterSuccess(RunContext& ctx, const ChunkCache& cache, const UpdatePlan& plan,
                           FileLock& cacheLock) {
  auto alone = cacheLock.tryMakeExclusive();
  if (!alone || !*alone) return;
  cache.trim(plan.keptInCache);
  trimStagingLeftovers(FileEnv{ctx.fs, ctx.clock}, ctx.area.stageDir);
}

}  // namespace vesk
