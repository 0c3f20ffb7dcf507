#include "publish/chunk_store.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/chunk_layout.h"
#include "common/path.h"
#include "platform/part_path.h"
#include "platform/posix/posix_file_system.h"
#include "publish/file_io.h"

namespace vesk::publish {
namespace {

constexpr std::string_view kStagingPrefix = "chunks.";
constexpr std::string_view kStagingSuffix = ".part";

// The process id a staging folder's name carries, if the name is one.
std::optional<unsigned long> stagingOwner(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || !name.ends_with(kStagingSuffix)) return std::nullopt;
  name.remove_prefix(kStagingPrefix.size());
  name.remove_suffix(kStagingSuffix.size());
  unsigned long id = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return id;
}

// Whether a run that made a staging folder may still be writing it. Our own id is not: the
// folder is a leftover of an earlier process that had it. The publisher runs on one machine
// per release root, so a process id not alive here is a finished run.
bool ownerAlive(unsigned long id) {
  if (id == currentProcessId()) return false;
  if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

Result<void> removeFolder(FileSystem& fs, const std::string& dir) {
  auto entries = fs.listDir(dir);
  if (!entries)
    return isNotExist(entries.error()) ? Result<void>() : fail(std::move(entries.error()));
  for (const auto& e : *entries) {
    if (auto r = fs.remove(joinPath({dir, e.name})); !r && !isNotExist(r.error()))
      return fail(std::move(r.error()));
  }
  if (auto r = fs.remove(dir); !r && !isNotExist(r.error())) return fail(std::move(r.error()));
  return {};
}

}  // namespace

std::string chunkPath(const std::string& root, const std::string& hash) {
  return joinPath({root, "chunks", chunkFanOut(hash), hash});
}

std::string copyPath(const std::string& root, const std::string& hash) {
  return chunkPath(root, hash) + std::string(kGzipCopySuffix);
}

std::string stagingDir(const std::string& root, unsigned long processId) {
  return joinPath({root, std::string(kStagingPrefix) + std::to_string(processId) +
                             std::string(kStagingSuffix)});
}

Result<void> syncFileSystemOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(posixError("open", path, errno));
  const int rc = ::syncfs(fd);
  const int code = errno;
  ::close(fd);
  if (rc != 0) return fail(posixError("syncfs", path, code));
  return {};
}

ChunkStore::ChunkStore(FileSystem& fs, std::string root, ChunkStoreOptions options)
    : fs_(fs),
      root_(std::move(root)),
      options_(std::move(options)),
      staging_(stagingDir(root_, currentProcessId())),
      queue_(2 * std::max(1u, options_.workers)) {}

// One listing of each fan-out folder instead of a look-up per chunk and copy: on a fresh
// root nothing is there, and on a root of many releases most chunks are.
Result<void> ChunkStore::listStore() {
  const std::string chunks = joinPath({root_, "chunks"});
  auto fanOuts = fs_.listDir(chunks);
  if (!fanOuts) return fail(std::move(fanOuts.error()));
  for (const auto& dir : *fanOuts) {
    if (!dir.isDir) continue;
    auto names = fs_.listDir(joinPath({chunks, dir.name}));
    if (!names) return fail(std::move(names.error()));
    for (auto& e : *names) stored_.insert(std::move(e.name));
  }
  return {};
}

Result<std::unique_ptr<ChunkStore>> ChunkStore::open(FileSystem& fs, std::string root,
                                                     ChunkStoreOptions options) {
  if (options.compressLevel) {
    if (auto gz = GzipCompressor::make(*options.compressLevel); !gz)
      return fail(std::move(gz.error()));
  }
  if (options.workers == 0) options.workers = std::max(1u, std::thread::hardware_concurrency());
  auto entries = fs.listDir(root);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& e : *entries) {
    auto owner = stagingOwner(e.name);
    if (!e.isDir || !owner || ownerAlive(*owner)) continue;
    if (auto r = removeFolder(fs, joinPath({root, e.name})); !r) return fail(std::move(r.error()));
  }
  std::unique_ptr<ChunkStore> store(new ChunkStore(fs, std::move(root), std::move(options)));
  if (auto r = store->listStore(); !r) return fail(std::move(r.error()));
  if (auto r = fs.mkdirAll(store->staging_, 0755); !r) return fail(std::move(r.error()));
  for (unsigned i = 0; i < store->options_.workers; ++i) {
    store->workers_.emplace_back([s = store.get()] { s->work(); });
  }
  store->flusher_ = std::thread([s = store.get()] { s->flushEarly(); });
  return store;
}

ChunkStore::~ChunkStore() {
  stopWorkers();
  if (!committed_) removeStaging();
}

void ChunkStore::stopWorkers() {
  if (workers_.empty()) return;
  send();
  queue_.close();
  for (auto& t : workers_) t.join();
  workers_.clear();
  {
    std::lock_guard lock(stagedMu_);
    stopping_ = true;
  }
  stagedCv_.notify_one();
  flusher_.join();
}

void ChunkStore::noteStaged(std::size_t bytes) {
  bool wake = false;
  {
    std::lock_guard lock(stagedMu_);
    unflushed_ += bytes;
    wake = unflushed_ >= kEarlyFlushBytes;
  }
  if (wake) stagedCv_.notify_one();
}

void ChunkStore::flushEarly() {
  std::unique_lock lock(stagedMu_);
  for (;;) {
    stagedCv_.wait(lock, [&] { return stopping_ || unflushed_ >= kEarlyFlushBytes; });
    if (stopping_) return;
    unflushed_ = 0;
    lock.unlock();
    // A failure here is met again, and reported, by commit()'s flush.
    (void)options_.flush(staging_);
    lock.lock();
  }
}

void ChunkStore::noteFailure(Error e) {
  std::lock_guard lock(failureMu_);
  if (!failure_) failure_ = std::move(e);
  failed_ = true;
}

std::optional<Error> ChunkStore::failure() {
  std::lock_guard lock(failureMu_);
  return failure_;
}

void ChunkStore::work() {
  std::optional<GzipCompressor> gz;
  while (auto batch = queue_.take()) {
    for (const Item& item : batch->items) {
      // After a failure the run ends: what is still queued is dropped.
      if (failed_) break;
      auto bytes = std::span<const std::uint8_t>(batch->bytes).subspan(item.offset, item.size);
      if (auto r = stage(item, bytes, gz); !r) noteFailure(std::move(r.error()));
    }
  }
}

Result<void> ChunkStore::stage(const Item& item, std::span<const std::uint8_t> bytes,
                               std::optional<GzipCompressor>& gz) {
  if (item.writeRaw) {
    if (auto r = writeStaged(item.hash, bytes); !r) return fail(std::move(r.error()));
    item.out->raw = true;
  }
  if (!item.writeCopy) return {};
  if (!gz) {
    auto made = GzipCompressor::make(*options_.compressLevel);
    if (!made) return fail(std::move(made.error()));
    gz.emplace(std::move(*made));
  }
  auto copy = gz->compress(bytes);
  if (!copy) return {};
  if (auto r = writeStaged(item.hash + std::string(kGzipCopySuffix), *copy); !r)
    return fail(std::move(r.error()));
  item.out->copySize = static_cast<std::int64_t>(copy->size());
  return {};
}

// Not flushed here: commit() flushes every staged file at once.
Result<void> ChunkStore::writeStaged(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::string path = joinPath({staging_, name});
  // The staging folder is this run's own and new, so nothing is there to replace.
  auto file = fs_.createNew(path, 0666);
  if (!file) return fail(std::move(file.error()));
  auto done = (*file)->write(bytes);
  if (done) done = (*file)->close();
  if (!done) {
    (void)(*file)->close();
    (void)fs_.remove(path);
    return done;
  }
  noteStaged(bytes.size());
  return {};
}

Result<bool> ChunkStore::add(const std::string& hash, std::span<const std::uint8_t> bytes) {
  if (failed_) return fail(*failure());
  if (!seen_.insert(hash).second) return false;
  const bool hasRaw = stored_.contains(hash);
  bool hasCopy = false;
  if (options_.compressLevel) {
    const std::string copyName = hash + std::string(kGzipCopySuffix);
    if (stored_.contains(copyName)) {
      // A copy in the store is complete (see the top of chunk_store.h); its length is all
      // the manifest needs.
      auto st = fs_.stat(copyPath(root_, hash));
      if (!st) return fail(std::move(st.error()));
      hasCopy = true;
      copySizes_[hash] = static_cast<std::int64_t>(st->size);
    }
  }
  const bool writeCopy = options_.compressLevel && !hasCopy;
  if (hasRaw && !writeCopy) return false;
  Staged& out = staged_.emplace_back(Staged{hash});
  batch_.items.push_back(Item{hash, batch_.bytes.size(), bytes.size(), !hasRaw, writeCopy, &out});
  batch_.bytes.insert(batch_.bytes.end(), bytes.begin(), bytes.end());
  if (batch_.bytes.size() >= kBatchBytes || batch_.items.size() >= kBatchItems) send();
  return !hasRaw;
}

void ChunkStore::send() {
  if (batch_.items.empty()) return;
  queue_.put(std::move(batch_));
  batch_ = Batch{};
}

Result<void> ChunkStore::nameStaged() {
  struct Move {
    std::string from, to;
  };
  std::vector<Move> moves;
  std::unordered_set<std::string> fanOuts;
  auto add = [&](const std::string& name, std::string to) {
    fanOuts.insert(parentDir(to));
    moves.push_back({joinPath({staging_, name}), std::move(to)});
  };
  for (const Staged& s : staged_) {
    if (s.raw) add(s.hash, chunkPath(root_, s.hash));
    if (s.copySize > 0) add(s.hash + std::string(kGzipCopySuffix), copyPath(root_, s.hash));
  }
  for (const auto& dir : fanOuts) {
    if (auto r = ensureDir(fs_, dir); !r) return fail(std::move(r.error()));
  }
  // A rename is a journalled folder change that costs more than writing a small chunk; the
  // workers share them out. Each takes every n-th move; the first failure, by worker, wins.
  const std::size_t n = std::min<std::size_t>(options_.workers, moves.size());
  std::vector<Result<void>> results(n);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < n; ++w) {
    threads.emplace_back([&, w] {
      for (std::size_t i = w; i < moves.size() && !stop; i += n) {
        if (auto r = fs_.rename(moves[i].from, moves[i].to); !r) {
          results[w] = std::move(r);
          stop = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) {
    if (!r) return fail(std::move(r.error()));
  }
  return {};
}

Result<void> ChunkStore::commit() {
  stopWorkers();
  if (auto e = failure()) return fail(std::move(*e));
  const bool any =
      std::ranges::any_of(staged_, [](const Staged& s) { return s.raw || s.copySize > 0; });
  if (any) {
    // Data first, then names: a name never points at bytes that are not on the disk.
    if (auto r = options_.flush(staging_); !r) return fail(std::move(r.error()));
    if (auto r = nameStaged(); !r) return fail(std::move(r.error()));
    if (auto r = options_.flush(root_); !r) return fail(std::move(r.error()));
  }
  committed_ = true;
  for (const Staged& s : staged_) {
    if (s.copySize > 0) copySizes_[s.hash] = s.copySize;
  }
  // Empty now; a failure to remove it leaves only an empty folder that the next run removes.
  (void)fs_.remove(staging_);
  return {};
}

std::int64_t ChunkStore::copySize(const std::string& hash) const {
  auto it = copySizes_.find(hash);
  return it == copySizes_.end() ? 0 : it->second;
}

void ChunkStore::removeStaging() {
  (void)removeFolder(fs_, staging_);
}

}  // namespace vesk::publish
