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

void reuseInstalledChunks(RunContext& ctx, const Manifest& man, const std::vector<needFile>& needs,
                          std::vector<ChunkRef>& missing) {
  if (missing.empty()) return;
  std::vector<const FileEntry*> files;
  files.reserve(needs.size());
  for (const needFile& n : needs) files.push_back(&n.file);
  const std::size_t reused = seedFromInstalledFiles(
      FileEnv{ctx.fs, ctx.clock}, ctx.area.cacheDir, ctx.area.stageDir, files,
      chunkSizesOf(man.chunking), missing, kSeedThreads);
  if (reused > 0) ctx.console.line("Reused chunks from installed files: " + std::to_string(reused));
}

FileLock shareChunkCache(RunContext& ctx, LockWait wait) {
  auto lock = lockFileWaiting(joinPath({ctx.area.tempRoot, kCacheLockName}), ctx.clock, wait,
                              LockMode::kShared);
  // A cache lock that fails costs only the trim; the run itself does not need it.
  if (!lock || !lock->has_value()) return FileLock{};
  return std::move(**lock);
}

void trimCacheAfterSuccess(RunContext& ctx, const Manifest& man, FileLock& cacheLock) {
  auto alone = cacheLock.tryMakeExclusive();
  if (!alone || !*alone) return;
  const FileEnv env{ctx.fs, ctx.clock};
  trimChunkCache(env, ctx.area.cacheDir, chunksKeptInCache(ctx.fs, man));
  trimStagingLeftovers(env, ctx.area.stageDir);
}

std::unordered_set<std::string> chunksKeptInCache(FileSystem& fs, const Manifest& man) {
  std::unordered_set<const FileEntry*> planned;
  for (const FileEntry* f : plannedFiles(fs, man)) planned.insert(f);
  std::unordered_set<std::string> keep;
  for (const FileEntry& f : man.files) {
    if (planned.contains(&f)) continue;
    for (const Chunk& c : f.chunks) keep.insert(c.sha256);
  }
  return keep;
}

}  // namespace vesk
