// Building the changed files of an update while their chunks are still arriving.
//
// The update plan says where each missing chunk goes (UpdatePlan::intoStaging): a chunk
// that only one place of one changed file uses is downloaded straight into that file's
// staging copy, at its offset, and checked there against its hash: its bytes are written
// once, and the cache never holds them. Every other chunk (used twice, of unknown size, or
// one the cache keeps after the run) goes through the cache as before. Files whose
// chunks are all there are finished in staging (cached chunks copied in, the whole file
// hashed) by threads of the line's own, so the second core works while the first
// downloads; the run then installs the staged files in manifest order, exactly as if it had
// built them there and then.
//
// A chunk downloaded into a staging file is in no cache, so whenever a staging file will
// not be installed (the run failed, or its file failed) its downloaded chunks are first
// copied into the cache, each checked against its hash again: a failed run leaves every
// chunk it downloaded in the cache, as the next run expects.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/game_folder.h"
#include "files/file_env.h"
#include "install/assemble.h"
#include "plan/plan.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

class StagingLine {
 public:
  // Staged files not yet taken stop being finished ahead once their sizes add up to this.
  static constexpr std::uint64_t kMaxStagedAhead = std::uint64_t{2} << 30;

  // Builds plan.files, in manifest order; a file waits for every chunk of plan.missing it
  // lists, and files with none missing are built at once. A missing chunk goes where the
  // plan says (plan.intoStaging, else the cache). threads: how many build at the same time
  // once the download has ended (at least 1; one while it runs). Staging files are made
  // through env, below stageDir, and installed into game. cache and plan must outlive the
  // line.
  StagingLine(FileEnv env, const ChunkCache& cache, GameFolder game, std::string stageDir,
              const UpdatePlan& plan, int threads);
  // Stops the builders; every staging file not taken has its downloaded chunks copied into
  // the cache and is removed.
  ~StagingLine();
  StagingLine(const StagingLine&) = delete;
  StagingLine& operator=(const StagingLine&) = delete;

  // Downloads a pending chunk (ChunkCache::fetch's attempts, checks and errors): into the
  // staging file of the one file that uses it, or into the cache. A chunk already in the
  // cache costs no request. Safe from any number of threads, each with its own chunk.
  Result<void> fetch(const Chunk& chunk);
  // A pending chunk is now in the cache (stored by someone else than fetch). Safe from any
  // thread.
  void chunkStored(std::string_view hash);
  // No more chunks will come: files still waiting are built as they are (a chunk still
  // missing is fetched into the cache then).
  void downloadsEnded();

  // The staged file of files[i], once built, and no longer the line's to remove. A build
  // ahead that failed is not the answer: the file is built again here, on the calling
  // thread, from the cache as buildStaged does (dropping damaged chunks), so what a failure
  // reports and leaves behind does not depend on what was built ahead.
  Result<std::string> take(std::size_t i);
  // take(i), then moveIntoPlace. When the move fails, the staged file's downloaded chunks
  // are copied into the cache before it is removed.
  Result<void> install(std::size_t i);

 private:
  enum class State { kWaiting, kReady, kBuilding, kBuilt, kFailed, kTaken };
  struct Item {
    State state = State::kWaiting;
    std::size_t chunksPending = 0;
    std::uint64_t size = 0;
    std::string staged;        // the staging file, once made
    std::vector<bool> placed;  // per chunk: downloaded into the staging file and checked
  };

  // Builds ready files until stopped. While chunks are still being downloaded only the
  // first builder works: the download keeps a core busy, and more builders would only take
  // it from the download.
  void builder(bool first);
  // Called with mu_ held.
  void markReady(std::size_t i);
  // Opens plan_.files[i]'s staging file for writing, making it (empty) the first time.
  Result<FilePtr> openStaged(std::size_t i);
  // Finishes plan_.files[i] in its staging file: cached chunks copied in at their offsets,
  // downloaded ones read back, the whole hashed and checked. Called by one thread at a
  // time per file, once nothing more is downloaded into it.
  Result<void> finish(std::size_t i);
  // Copies the chunks downloaded into plan_.files[i]'s staging file into the cache (each
  // checked again) and removes the staging file. Best effort.
  void giveBack(std::size_t i);

  const FileEnv env_;
  const ChunkCache& cache_;
  const GameFolder game_;
  const std::string stageDir_;
  const UpdatePlan& plan_;
  std::unordered_map<std::string, std::vector<std::size_t>> waitingOn_;  // chunk -> files

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> items_;
  std::set<std::size_t> ready_;  // built first in manifest order
  std::uint64_t stagedAhead_ = 0;
  bool ended_ = false;
  bool stopping_ = false;
  std::vector<std::thread> builders_;
};

}  // namespace vesk
