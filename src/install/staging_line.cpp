#include "install/staging_line.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "platform/part_path.h"
#include "transfer/chunk_part.h"

namespace vesk {
namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;

std::uint64_t fileBytes(const FileEntry& fe) {
  if (fe.size > 0) return static_cast<std::uint64_t>(fe.size);
  std::uint64_t sum = 0;
  for (const Chunk& c : fe.chunks)
    sum += static_cast<std::uint64_t>(std::max<std::int64_t>(c.size, 0));
  return sum;
}

// Where each chunk of fe starts in the file; nothing when a chunk's size is unknown.
std::optional<std::vector<std::uint64_t>> chunkOffsets(const FileEntry& fe) {
  std::vector<std::uint64_t> out;
  out.reserve(fe.chunks.size());
  std::uint64_t at = 0;
  for (const Chunk& c : fe.chunks) {
    if (c.size <= 0) return std::nullopt;
    out.push_back(at);
    at += static_cast<std::uint64_t>(c.size);
  }
  return out;
}

// Feeds n bytes of file from offset into the digest, and into to when given.
Result<void> readRange(File& file, std::uint64_t offset, std::uint64_t n,
                       std::span<std::uint8_t> buf, Sha256* digest, ChunkPart* to) {
  while (n > 0) {
    auto piece = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size())));
    auto got = file.readAt(offset, piece);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) return fail("read " + file.path() + ": the file ended early");
    piece = piece.first(*got);
    if (digest != nullptr) digest->update(piece);
    if (to != nullptr) {
      if (auto w = to->write(piece); !w) return w;
    }
    offset += *got;
    n -= *got;
  }
  return {};
}

using ChunkUses = std::unordered_map<std::string_view, int>;

// How many places of the files use each chunk.
ChunkUses chunkUses(const std::vector<FileEntry>& files) {
  ChunkUses uses;
  for (const FileEntry& fe : files) {
    for (const Chunk& c : fe.chunks) ++uses[c.sha256];
  }
  return uses;
}

// A pending chunk goes straight into a staging file when one place of one file uses it,
// that file's offsets are known and the cache need not keep it.
bool intoStaging(const std::string& hash, bool offsetsKnown, const ChunkUses& uses,
                 const std::unordered_set<std::string>& keepInCache) {
  const auto used = uses.find(hash);
  return offsetsKnown && used != uses.end() && used->second == 1 && !keepInCache.contains(hash);
}

}  // namespace

std::unordered_set<std::string> chunksThroughCache(
    const std::vector<FileEntry>& files, const std::vector<ChunkRef>& pending,
    const std::unordered_set<std::string>& keepInCache) {
  const ChunkUses uses = chunkUses(files);
  std::unordered_set<std::string> direct;
  for (const FileEntry& fe : files) {
    const bool offsetsKnown = chunkOffsets(fe).has_value();
    for (const Chunk& c : fe.chunks) {
      if (intoStaging(c.sha256, offsetsKnown, uses, keepInCache)) direct.insert(c.sha256);
    }
  }
  std::unordered_set<std::string> out;
  for (const ChunkRef& c : pending) {
    if (!direct.contains(c.hash)) out.insert(c.hash);
  }
  return out;
}

StagingLine::StagingLine(const ChunkCache& cache, std::string stageDir,
                         std::vector<FileEntry> files, const std::vector<ChunkRef>& pending,
                         const std::unordered_set<std::string>& keepInCache, int threads)
    : cache_(cache),
      stageDir_(std::move(stageDir)),
      files_(std::move(files)),
      items_(files_.size()) {
  std::set<std::string_view> still;
  for (const ChunkRef& c : pending) still.insert(c.hash);
  const ChunkUses uses = chunkUses(files_);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const FileEntry& fe = files_[i];
    const auto offsets = chunkOffsets(fe);
    std::set<std::string_view> mine;
    for (std::size_t k = 0; k < fe.chunks.size(); ++k) {
      const DigestText& hash = fe.chunks[k].sha256;
      if (!still.contains(hash)) continue;
      if (mine.insert(hash).second) waitingOn_[hash].push_back(i);
      if (intoStaging(hash, offsets.has_value(), uses, keepInCache)) {
        targets_.emplace(hash, Target{i, k, (*offsets)[k]});
      }
    }
    items_[i].chunksPending = mine.size();
    items_[i].size = fileBytes(fe);
    items_[i].placed.assign(fe.chunks.size(), false);
    if (mine.empty()) markReady(i);
  }
  for (int t = 0; t < std::max(threads, 1); ++t) {
    builders_.emplace_back([this, t] { builder(t == 0); });
  }
}

StagingLine::~StagingLine() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : builders_) t.join();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].state != State::kTaken) giveBack(i);
  }
}

void StagingLine::markReady(std::size_t i) {
  items_[i].state = State::kReady;
  ready_.insert(i);
}

Result<FilePtr> StagingLine::openStaged(std::size_t i) {
  std::string staged;
  {
    std::lock_guard lock(mu_);
    Item& item = items_[i];
    if (item.staged.empty()) {
      // Made under the lock, so two chunks of one file never both make it (the second
      // would empty what the first wrote).
      std::string path = uniquePartPath(joinPath({stageDir_, manifestToNative(files_[i].path)}));
      if (auto r = ensureDir(cache_.files.fs, parentDir(path)); !r)
        return fail(std::move(r.error()));
      auto created = cache_.files.fs.create(path);
      if (created) item.staged = std::move(path);
      return created;
    }
    staged = item.staged;
  }
  return cache_.files.fs.reopen(staged);
}

Result<void> StagingLine::fetch(const ChunkRef& chunk) {
  auto target = targets_.find(chunk.hash);
  if (target == targets_.end() ||
      chunkPresent(cache_.files.fs, chunkCachePath(cache_.cacheDir, chunk.hash))) {
    auto stored = downloadChunkToCache(cache_, chunk);
    if (!stored) return fail(std::move(stored.error()));
    chunkStored(chunk.hash);
    return {};
  }
  const Target& t = target->second;
  auto out = openStaged(t.file);
  if (!out) return fail(std::move(out.error()));
  auto got = downloadChunkInto(cache_, chunk, **out, t.offset);
  auto closed = (*out)->close();
  if (!got) return got;
  if (!closed) return closed;
  {
    std::lock_guard lock(mu_);
    items_[t.file].placed[t.chunk] = true;
  }
  chunkStored(chunk.hash);
  return {};
}

void StagingLine::chunkStored(std::string_view hash) {
  {
    std::lock_guard lock(mu_);
    auto it = waitingOn_.find(std::string(hash));
    if (it == waitingOn_.end()) return;
    for (std::size_t i : it->second) {
      Item& item = items_[i];
      if (item.chunksPending > 0 && --item.chunksPending == 0 && item.state == State::kWaiting) {
        markReady(i);
      }
    }
    waitingOn_.erase(it);
  }
  cv_.notify_all();
}

void StagingLine::downloadsEnded() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].state == State::kWaiting) markReady(i);
    }
  }
  cv_.notify_all();
}

Result<void> StagingLine::finish(std::size_t i) {
  const FileEntry& fe = files_[i];
  std::vector<bool> placed;
  {
    std::lock_guard lock(mu_);
    placed = items_[i].placed;
  }
  auto opened = openStaged(i);
  if (!opened) return fail(std::move(opened.error()));
  File& out = **opened;

  std::vector<std::uint8_t> buffer(kCopyBuffer);
  Sha256 digest;
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < fe.chunks.size(); ++k) {
    const Chunk& c = fe.chunks[k];
    if (placed[k]) {
      const auto size = static_cast<std::uint64_t>(c.size);
      if (auto r = readRange(out, offset, size, buffer, &digest, nullptr); !r) return r;
      offset += size;
      continue;
    }
    auto in = openCachedChunk(cache_, c);
    if (!in) return fail(std::move(in.error()));
    for (;;) {
      auto n = (*in)->read(buffer);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
      auto piece = std::span(buffer).first(*n);
      if (auto w = out.writeAt(offset, piece); !w) return w;
      digest.update(piece);
      offset += *n;
    }
    (void)(*in)->close();
  }
  if (digest.finishHex() != fe.sha256) return fail("file " + fe.path + " hash mismatch");
  return out.close();
}

void StagingLine::giveBack(std::size_t i) {
  const FileEntry& fe = files_[i];
  const FileEnv& env = cache_.files;
  std::string staged;
  std::vector<bool> placed;
  {
    std::lock_guard lock(mu_);
    Item& item = items_[i];
    staged = std::exchange(item.staged, {});
    placed = item.placed;
    item.placed.assign(item.placed.size(), false);
  }
  if (staged.empty()) return;
  const auto offsets = chunkOffsets(fe);
  if (offsets && std::find(placed.begin(), placed.end(), true) != placed.end()) {
    if (auto in = env.fs.openRead(staged)) {
      std::vector<std::uint8_t> buffer(kCopyBuffer);
      for (std::size_t k = 0; k < fe.chunks.size(); ++k) {
        const Chunk& c = fe.chunks[k];
        const std::string dst = chunkCachePath(cache_.cacheDir, c.sha256);
        if (!placed[k] || chunkPresent(env.fs, dst)) continue;
        if (!ensureDir(env.fs, parentDir(dst))) continue;
        auto part = ChunkPart::create(env, dst);
        if (!part) continue;
        // commit checks the bytes against the hash again: only the chunk itself is stored.
        if (readRange(**in, (*offsets)[k], static_cast<std::uint64_t>(c.size), buffer, nullptr,
                      &*part)) {
          (void)part->commit(c.sha256);
        }
      }
      (void)(*in)->close();
    }
  }
  discardStaged(env, staged);
}

void StagingLine::builder(bool first) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] {
      return stopping_ || ((first || ended_) && !ready_.empty() && stagedAhead_ < kMaxStagedAhead);
    });
    if (stopping_) return;
    const std::size_t i = *ready_.begin();
    ready_.erase(ready_.begin());
    items_[i].state = State::kBuilding;
    lock.unlock();
    // A failure here is kept to itself: take() builds the file again and reports that.
    const bool built = finish(i).has_value();
    if (!built) giveBack(i);
    lock.lock();
    Item& item = items_[i];
    if (built) {
      item.state = State::kBuilt;
      stagedAhead_ += item.size;
    } else {
      item.state = State::kFailed;
    }
    cv_.notify_all();
  }
}

Result<std::string> StagingLine::take(std::size_t i) {
  std::unique_lock lock(mu_);
  Item& item = items_[i];
  cv_.wait(lock, [&] { return item.state != State::kBuilding; });
  if (item.state == State::kBuilt) {
    item.state = State::kTaken;
    stagedAhead_ -= item.size;
    std::string staged = item.staged;
    lock.unlock();
    cv_.notify_all();
    return staged;
  }
  if (item.state != State::kFailed) {
    // Not built ahead: finished here, in its staging file, as a builder would.
    ready_.erase(i);
    item.state = State::kBuilding;
    lock.unlock();
    const bool built = finish(i).has_value();
    if (!built) giveBack(i);
    lock.lock();
    item.state = State::kTaken;
    cv_.notify_all();
    if (built) return item.staged;
  }
  // Built with a failure: built again from the cache, where its downloaded chunks are now.
  item.state = State::kTaken;
  lock.unlock();
  auto staged = buildStaged(cache_, stageDir_, files_[i], DamagedChunks::kDrop);
  if (staged) {
    lock.lock();
    item.staged = *staged;
  }
  return staged;
}

Result<void> StagingLine::install(std::size_t i) {
  auto staged = take(i);
  if (!staged) return fail(std::move(staged.error()));
  if (auto r = moveIntoPlace(cache_.files, *staged, files_[i]); !r) {
    giveBack(i);
    return r;
  }
  return {};
}

}  // namespace vesk
