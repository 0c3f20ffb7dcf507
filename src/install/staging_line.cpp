#include "install/staging_line.h"

#include <algorithm>

namespace vesk {
namespace {

std::uint64_t fileBytes(const FileEntry& fe) {
  if (fe.size > 0) return static_cast<std::uint64_t>(fe.size);
  std::uint64_t sum = 0;
  for (const Chunk& c : fe.chunks) sum += static_cast<std::uint64_t>(std::max<std::int64_t>(c.size, 0));
  return sum;
}

}  // namespace

StagingLine::StagingLine(const ChunkCache& cache, std::string stageDir,
                         std::vector<FileEntry> files, const std::vector<ChunkRef>& pending,
                         int threads)
    : cache_(cache), stageDir_(std::move(stageDir)), files_(std::move(files)),
      items_(files_.size()) {
  std::set<std::string_view> still;
  for (const ChunkRef& c : pending) still.insert(c.hash);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::set<std::string_view> mine;
    for (const Chunk& c : files_[i].chunks) {
      if (still.contains(c.sha256) && mine.insert(c.sha256).second) {
        waitingOn_[c.sha256].push_back(i);
      }
    }
    items_[i].chunksPending = mine.size();
    items_[i].size = fileBytes(files_[i]);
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
  for (Item& item : items_) {
    if (item.state == State::kBuilt) discardStaged(cache_.files, item.staged);
  }
}

void StagingLine::markReady(std::size_t i) {
  items_[i].state = State::kReady;
  ready_.insert(i);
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

void StagingLine::builder(bool first) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] {
      return stopping_ ||
             ((first || ended_) && !ready_.empty() && stagedAhead_ < kMaxStagedAhead);
    });
    if (stopping_) return;
    const std::size_t i = *ready_.begin();
    ready_.erase(ready_.begin());
    items_[i].state = State::kBuilding;
    lock.unlock();
    // A failure here is kept to itself: take() builds the file again and reports that.
    auto staged = buildStaged(cache_, stageDir_, files_[i], DamagedChunks::kKeep);
    lock.lock();
    Item& item = items_[i];
    if (staged) {
      item.state = State::kBuilt;
      item.staged = std::move(*staged);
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
    lock.unlock();
    cv_.notify_all();
    return std::move(item.staged);
  }
  // Not built ahead, or built with a failure: built here, as without the line.
  ready_.erase(i);
  item.state = State::kTaken;
  lock.unlock();
  return buildStaged(cache_, stageDir_, files_[i], DamagedChunks::kDrop);
}

}  // namespace vesk
