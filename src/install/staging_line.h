// Building the changed files of an update while their chunks are still arriving. Files
// whose chunks are all in the cache are built in staging by threads of the line's own, so
// the second core works while the first downloads; the run then takes the staged files in
// manifest order and moves each into place, exactly as if it had built them there and then.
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
#include <vector>

#include "common/error.h"
#include "install/assemble.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

class StagingLine {
 public:
  // Staged files not yet taken stop being built ahead once their sizes add up to this, so
  // an update never holds much more than this in staging beyond what it installs.
  static constexpr std::uint64_t kMaxStagedAhead = std::uint64_t{2} << 30;

  // files: the files to install, in manifest order. pending: the chunks still to be
  // downloaded; a file waits for every one of them it lists (chunkStored). Files with none
  // pending are built at once. threads: how many build at the same time once the download
  // has ended (at least 1; one while it runs).
  StagingLine(const ChunkCache& cache, std::string stageDir, std::vector<FileEntry> files,
              const std::vector<ChunkRef>& pending, int threads);
  // Stops the builders and removes every staged file that was not taken.
  ~StagingLine();
  StagingLine(const StagingLine&) = delete;
  StagingLine& operator=(const StagingLine&) = delete;

  // A pending chunk is now in the cache. Safe from any thread.
  void chunkStored(std::string_view hash);
  // No more chunks will come: files still waiting are built as they are (buildStaged
  // fetches what the cache lacks).
  void downloadsEnded();

  // The staged file of files[i], once built, and no longer the line's to remove. A build
  // ahead that failed is not the answer: the file is built again here, on the calling
  // thread, as buildStaged does (dropping damaged chunks), so what a failure reports and
  // leaves behind does not depend on what was built ahead.
  Result<std::string> take(std::size_t i);

 private:
  enum class State { kWaiting, kReady, kBuilding, kBuilt, kFailed, kTaken };
  struct Item {
    State state = State::kWaiting;
    std::size_t chunksPending = 0;
    std::string staged;
    std::uint64_t size = 0;
  };

  // Builds ready files until stopped. While chunks are still being downloaded only the
  // first builder works: the download keeps a core busy, and more builders would only take
  // it from the download.
  void builder(bool first);
  // Called with mu_ held.
  void markReady(std::size_t i);

  const ChunkCache& cache_;
  const std::string stageDir_;
  const std::vector<FileEntry> files_;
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
