#include "install/staging_line.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "common/path.h"
#include "common/sha256.h"
#include "platform/part_path.h"
#include "platform/read_hash.h"

namespace vesk {
namespace {

std::uint64_t fileBytes(const FileEntry& fe) {
  if (fe.size > 0) return static_cast<std::uint64_t>(fe.size);
  std::uint64_t sum = 0;
  for (const Chunk& c : fe.chunks)
    sum += static_cast<std::uint64_t>(std::max<std::int64_t>(c.size, 0));
  return sum;
}

}  // namespace

StagingLine::StagingLine(FileEnv env, const ChunkCache& cache, GameFolder game,
                         std::string stageDir, const UpdatePlan& plan, int threads)
    : env_(env),
      cache_(cache),
      game_(std::move(game)),
      stageDir_(std::move(stageDir)),
      plan_(plan),
      items_(plan.files.size()) {
  std::set<std::string_view> still;
  for (const Chunk& c : plan_.missing) still.insert(c.sha256);
  for (std::size_t i = 0; i < plan_.files.size(); ++i) {
    const FileEntry& fe = plan_.files[i];
    std::set<std::string_view> mine;
    for (const Chunk& c : fe.chunks) {
      if (still.contains(c.sha256) && mine.insert(c.sha256).second) {
        waitingOn_[c.sha256].push_back(i);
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
      std::string path =
          uniquePartPath(joinPath({stageDir_, manifestToNative(plan_.files[i].path)}));
      if (auto r = ensureDir(env_.fs, parentDir(path)); !r)
        return fail(std::move(r.error()));
      auto created = env_.fs.create(path);
      if (created) item.staged = std::move(path);
      return created;
    }
    staged = item.staged;
  }
  return env_.fs.reopen(staged);
}

Result<void> StagingLine::fetch(const Chunk& chunk) {
  auto target = plan_.intoStaging.find(chunk.sha256);
  if (target == plan_.intoStaging.end() || cache_.has(chunk.sha256)) {
    auto stored = cache_.fetch(chunk);
    if (!stored) return fail(std::move(stored.error()));
    chunkStored(chunk.sha256);
    return {};
  }
  const StagingTarget& t = target->second;
  auto out = openStaged(t.file);
  if (!out) return fail(std::move(out.error()));
  auto got = cache_.fetchInto(chunk, **out, t.offset);
  auto closed = (*out)->close();
  if (!got) return got;
  if (!closed) return closed;
  {
    std::lock_guard lock(mu_);
    items_[t.file].placed[t.chunk] = true;
  }
  chunkStored(chunk.sha256);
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
  const FileEntry& fe = plan_.files[i];
  std::vector<bool> placed;
  {
    std::lock_guard lock(mu_);
    placed = items_[i].placed;
  }
  auto opened = openStaged(i);
  if (!opened) return fail(std::move(opened.error()));
  File& out = **opened;

  auto written = writeStaged(cache_, out, fe, placed);
  if (!written) return fail(std::move(written.error()));
  if (!*written) return fail(stagedHashMismatch(fe));
  return out.close();
}

void StagingLine::giveBack(std::size_t i) {
  const FileEntry& fe = plan_.files[i];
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
  // Only chunks of known offsets are ever placed, so the offsets below are the staged ones.
  if (std::find(placed.begin(), placed.end(), true) != placed.end()) {
    if (auto in = env_.fs.openRead(staged)) {
      std::vector<std::uint8_t> buffer(kStreamBufferSize);
      const std::vector<std::uint64_t> starts = fe.chunkStarts();
      for (std::size_t k = 0; k < starts.size(); ++k) {
        const Chunk& c = fe.chunks[k];
        if (!placed[k] || cache_.has(c.sha256)) continue;
        auto part = cache_.beginStore(c.sha256);
        if (!part) continue;
        const ByteSink intoPart = [&](std::span<const std::uint8_t> piece) {
          return part->write(piece);
        };
        // commit checks the bytes against the hash again: only the chunk itself is stored.
        if (streamRange(**in, starts[k], static_cast<std::uint64_t>(c.size), buffer, nullptr, &intoPart)) {
          (void)part->commit(c.sha256);
        }
      }
      (void)(*in)->close();
    }
  }
  discardStaged(env_, staged);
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
  auto staged = buildStaged(env_, cache_, stageDir_, plan_.files[i], DamagedChunks::kDrop);
  if (staged) {
    lock.lock();
    item.staged = *staged;
  }
  return staged;
}

Result<void> StagingLine::install(std::size_t i) {
  auto staged = take(i);
  if (!staged) return fail(std::move(staged.error()));
  if (auto r = moveIntoPlace(env_, game_, *staged, plan_.files[i]); !r) {
    giveBack(i);
    return fail(std::move(r.error()));
  }
  return {};
}

}  // namespace vesk
