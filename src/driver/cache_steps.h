// The chunk cache's part in a run: seeded from the installed files before the download,
// trimmed after a successful run.
//
// Every updater of one user shares the cache, whatever game folder it updates (the game
// folder's lock keeps apart only runs of the same folder), and a trim removes chunks that
// another run may have planned with. So each run holds the cache lock shared from the time
// its working area exists to its end, and trims only when it can have that lock exclusively
// at once: when no other run is using the cache. Otherwise it leaves the trim to the last
// run to end.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "driver/run_context.h"
#include "plan/plan.h"
#include "platform/run_lock.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

// The cache lock's file name in the working area's root (beside the cache, never inside it,
// where a trim would look at it).
inline constexpr char kCacheLockName[] = "cache.lock";
// A run started while another one trims waits this long, trying every poll; trims are short.
inline constexpr LockWait kCacheLockWait{std::chrono::seconds(5), std::chrono::milliseconds(100)};

// Takes the cache lock shared, waiting as wait says while a trim holds it. When it cannot
// be had (still taken, or the lock file fails) the returned lock holds nothing: the run
// goes on as before, only without trimming, and nothing is printed.
FileLock shareChunkCache(RunContext& ctx, LockWait wait = kCacheLockWait);

// Stores the chunks of missing that the installed copies of files hold, and the staging files
// that killed runs left for them in the staging area, into the cache (seedFromInstalledFiles,
// cutting as the manifest's "chunking" says when it names our chunker) and returns their
// hashes. When there were any, prints "Reused chunks from installed files: <count>".
std::unordered_set<std::string> reuseInstalledChunks(RunContext& ctx, const ChunkCache& cache,
                                                     const Manifest& man,
                                                     std::span<const FileEntry> files,
                                                     const std::vector<Chunk>& missing);

// For a run that has succeeded: every planned file is installed and verified now and holds
// its chunks' bytes, so the cache keeps only plan.keptInCache (ChunkCache::trim), and the staging
// area loses the day-old staging files of killed runs (trimStagingLeftovers). Only when cacheLock,
// the run's shared lock from shareChunkCache, can be made exclusive at once; otherwise nothing is
// removed, silently. cacheLock may hold nothing afterwards.
void trimCacheAfterSuccess(RunContext& ctx, const ChunkCache& cache, const UpdatePlan& plan,
                           FileLock& cacheLock);

}  // namespace vesk
