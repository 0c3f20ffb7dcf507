// The chunk folder of a release root: ROOT/chunks/<first two characters>/<hash>, the
// layout the updater downloads from, and beside a chunk that deflate shrinks enough its gzip
// copy <hash>.gz. Chunks are content-addressed, so a chunk or copy that is already there is
// never written again.
//
// What a name in the chunk folder promises: the file under it is complete and on the disk.
// Later publishes skip every chunk whose name exists, and a manifest names it, so a chunk
// that a crash left empty or torn under its name would be served for good. Flushing each
// chunk on its own keeps that promise but costs a disk flush per chunk, most of the time of
// publishing a game of many small files. So a run writes every new chunk and copy into its
// own staging folder beside the chunk folder, without flushing, then:
//   1. flushes them all at once (one syncfs of the file system holding the release root),
//   2. renames each into its place (the staging folder is on the same file system),
//   3. flushes again, so the names themselves are on the disk before any manifest names
//      them (the manifest and the index are written after commit() returns).
// While the workers write, a flusher thread already flushes the staging folder each time
// kEarlyFlushBytes more are staged, so the disk writes overlap the chunking and step 1
// finds little left to do. Those flushes only save time; step 1 is the one relied on.
// A crash before step 2 leaves only the staging folder, which no name points into and the
// next run removes; a crash during step 2 leaves some chunks named, each already complete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "publish/gzip_copy.h"
#include "transfer/bounded_queue.h"

namespace vesk::publish {

std::string chunkPath(const std::string& root, const std::string& hash);
// The chunk's gzip copy: chunkPath + ".gz".
std::string copyPath(const std::string& root, const std::string& hash);

// Puts every file written on the file system that holds path on the disk, data and names.
using FlushFileSystem = std::function<Result<void>(const std::string& path)>;
// syncfs(2) on the file system holding the folder path.
Result<void> syncFileSystemOf(const std::string& path);

// The staging folder of the process processId below root: "ROOT/chunks.<id>.part".
std::string stagingDir(const std::string& root, unsigned long processId);

struct ChunkStoreOptions {
  std::optional<int> compressLevel;  // write gzip copies at this level; nothing: no copies
  unsigned workers = 0;              // threads that compress and write; 0: one per core
  FlushFileSystem flush = syncFileSystemOf;
};

class ChunkStore {
 public:
  // Removes the staging folders that runs which are no longer alive left in root (a killed
  // run leaves its chunks there, up to the size of a release), makes this run's, and starts
  // the workers.
  static Result<std::unique_ptr<ChunkStore>> open(FileSystem& fs, std::string root,
                                                  ChunkStoreOptions options);
  // Stops the workers; a store not committed removes what it staged.
  ~ChunkStore();
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Takes each chunk of the release, in order, from one thread. Returns true when the chunk
  // is not in the store yet, and so is written by this run. Its bytes are copied; they are
  // written, and compressed, on the worker threads. A chunk already in the store without a
  // copy gets one now (when copies are on), so publishing again to a root made without
  // copies adds them. A chunk seen before in this run is not looked at again. Fails with
  // the first error a worker met.
  Result<bool> add(const std::string& hash, std::span<const std::uint8_t> bytes);

  // Waits for the workers and puts everything staged under its name, on the disk (see the
  // top of this file). On failure nothing more is named and the staging folder is removed;
  // chunks already renamed stay, each complete.
  Result<void> commit();

  // The length of the chunk's copy; 0 when it has none (or copies are off). After commit.
  std::int64_t copySize(const std::string& hash) const;

 private:
  // What one worker job wrote to the staging folder; read by the main thread after the
  // workers are joined.
  struct Staged {
    std::string hash;
    bool raw = false;
    std::int64_t copySize = 0;  // > 0: the copy was staged
  };
  // Chunks go to the workers in batches of about kBatchBytes: a game of many small files
  // has many small chunks, and handing each over on its own costs more than writing it.
  struct Item {
    std::string hash;
    std::size_t offset = 0, size = 0;  // in Batch::bytes
    bool writeRaw = false;
    bool writeCopy = false;
    Staged* out = nullptr;
  };
  struct Batch {
    std::vector<Item> items;
    std::vector<std::uint8_t> bytes;
  };
  static constexpr std::size_t kBatchBytes = 1 << 20;
  static constexpr std::uint64_t kEarlyFlushBytes = 64 << 20;
  static constexpr std::size_t kBatchItems = 256;

  ChunkStore(FileSystem& fs, std::string root, ChunkStoreOptions options);
  void work();
  Result<void> listStore();
  void send();
  Result<void> stage(const Item& item, std::span<const std::uint8_t> bytes,
                     std::optional<GzipCompressor>& gz);
  Result<void> writeStaged(const std::string& name, std::span<const std::uint8_t> bytes);
  void noteFailure(Error e);
  std::optional<Error> failure();
  void stopWorkers();
  void flushEarly();
  void noteStaged(std::size_t bytes);
  Result<void> nameStaged();
  void removeStaging();

  FileSystem& fs_;
  const std::string root_;
  const ChunkStoreOptions options_;
  const std::string staging_;

  // Main thread only.
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> stored_;  // names in the chunk folder when the run began
  std::unordered_map<std::string, std::int64_t> copySizes_;
  std::deque<Staged> staged_;  // a deque: workers hold pointers to its elements
  bool committed_ = false;
  Batch batch_;  // being filled

  BoundedQueue<Batch> queue_;
  std::vector<std::thread> workers_;
  std::thread flusher_;
  std::mutex stagedMu_;
  std::condition_variable stagedCv_;
  std::uint64_t unflushed_ = 0;  // bytes staged since the flusher last started a flush
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::mutex failureMu_;
  std::optional<Error> failure_;
};

}  // namespace vesk::publish
