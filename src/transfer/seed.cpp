#include "transfer/seed.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/path.h"
#include "common/sha256.h"
#include "platform/parallel_for.h"
#include "platform/part_path.h"

namespace vesk {
namespace {

// Larger chunks are not looked for at the same offset: holding one would cost that much memory.
constexpr std::uint64_t kMaxSameOffsetChunk = std::uint64_t{64} << 20;
constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();

std::string hashOf(std::span<const std::uint8_t> bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finishHex();
}

// The chunks still missing, by hash, with how many of them have each size, so that a piece
// whose length no missing chunk has is not hashed at all. Shared by the seeding threads: a
// chunk is claimed by the one that stores it, so none is stored or counted twice.
class MissingSet {
 public:
  explicit MissingSet(const std::vector<Chunk>& missing) {
    for (const Chunk& c : missing) {
      if (sizes_.try_emplace(c.sha256, c.size).second) count(c.size, +1);
    }
  }

  bool empty() const {
    std::lock_guard lock(mu_);
    return sizes_.empty();
  }
  bool contains(const std::string& hash) const {
    std::lock_guard lock(mu_);
    return sizes_.contains(hash);
  }
  // Whether some missing chunk may be this long.
  bool mayHaveLength(std::uint64_t n) const {
    std::lock_guard lock(mu_);
    return unsized_ > 0 || bySize_.contains(n);
  }

  // Takes hash out of the set for the caller to store; false when it is not (or no longer)
  // missing. Give it back with release when the store fails.
  bool claim(const std::string& hash) {
    std::lock_guard lock(mu_);
    auto it = sizes_.find(hash);
    if (it == sizes_.end()) return false;
    count(it->second, -1);
    claimed_.insert(*it);
    sizes_.erase(it);
    return true;
  }
  void release(const std::string& hash) {
    std::lock_guard lock(mu_);
    auto it = claimed_.find(hash);
    if (it == claimed_.end()) return;
    count(it->second, +1);
    sizes_.insert(*it);
    claimed_.erase(it);
  }

 private:
  // Called with mu_ held (or before the set is shared).
  void count(std::int64_t size, int delta) {
    if (size <= 0) {
      unsized_ += static_cast<std::size_t>(delta);
      return;
    }
    auto& n = bySize_[static_cast<std::uint64_t>(size)];
    n += static_cast<std::size_t>(delta);
    if (n == 0) bySize_.erase(static_cast<std::uint64_t>(size));
  }

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> sizes_;
  std::unordered_map<std::string, std::int64_t> claimed_;
  std::unordered_map<std::uint64_t, std::size_t> bySize_;
  std::size_t unsized_ = 0;
};

// A sliding view of a file read once from start to end: ranges are asked for at offsets that
// never go back, and the bytes before the asked offset may be dropped.
class Window {
 public:
  Window(File& file, std::span<std::uint8_t> buf) : file_(file), buf_(buf) {}

  // The bytes [from, from + n) of the file, fewer where the file ends first. n is at most half
  // the buffer, and from never lies before an earlier call's from.
  Result<std::span<const std::uint8_t>> get(std::uint64_t from, std::size_t n) {
    // Bytes before from are passed over, a buffer at a time.
    while (start_ + len_ < from && !eof_) {
      start_ += len_;
      len_ = 0;
      if (auto r = fill(); !r) return fail(std::move(r.error()));
    }
    if (start_ + len_ < from + n && !eof_) {
      const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(from - start_, len_));
      std::memmove(buf_.data(), buf_.data() + drop, len_ - drop);
      start_ += drop;
      len_ -= drop;
      if (auto r = fill(); !r) return fail(std::move(r.error()));
    }
    if (from >= start_ + len_) return std::span<const std::uint8_t>{};
    const auto at = static_cast<std::size_t>(from - start_);
    return std::span<const std::uint8_t>(buf_.data() + at, std::min(n, len_ - at));
  }

 private:
  Result<void> fill() {
    while (!eof_ && len_ < buf_.size()) {
      auto got = file_.read(buf_.subspan(len_));
      if (!got) return fail(std::move(got.error()));
      if (*got == 0) eof_ = true;
      len_ += *got;
    }
    return {};
  }

  File& file_;
  std::span<std::uint8_t> buf_;
  std::uint64_t start_ = 0;  // file offset of buf_[0]
  std::size_t len_ = 0;      // bytes held
  bool eof_ = false;
};

// A chunk looked for at the same offset.
struct Candidate {
  std::uint64_t offset;
  std::size_t size;
  const DigestText* hash;
};

// Staging files that earlier processes left, by the planned file they were building.
using Leftovers = std::unordered_map<const FileEntry*, std::vector<std::string>>;

// The manifest path's last element and the rest, as the staging file's name and folder.
std::pair<std::string, std::string> splitLast(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && !isPathSep(path[i - 1])) --i;
  return {parentDir(path), path.substr(i)};
}

// One listing per staging folder, not one per file: a folder of many planned files is listed
// once. Only files that still miss something are looked up; what the listing keeps is the
// leftovers found, no more.
Leftovers findLeftovers(FileSystem& fs, std::string_view stageDir, std::span<const FileEntry> files,
                        const MissingSet& missing) {
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<const FileEntry*>>>
      byFolder;
  for (const FileEntry& f : files) {
    const bool wanting = std::any_of(f.chunks.begin(), f.chunks.end(),
                                     [&](const Chunk& c) { return missing.contains(c.sha256); });
    if (!wanting) continue;
    auto [folder, name] = splitLast(joinPath({stageDir, manifestToNative(f.path)}));
    byFolder[std::move(folder)][std::move(name)].push_back(&f);
  }
  const std::string ownPid = std::to_string(currentProcessId());
  Leftovers out;
  for (const auto& [folder, byName] : byFolder) {
    auto entries = fs.listDir(folder);
    if (!entries) continue;  // most often none: no staging was ever left there
    for (const DirEntry& e : *entries) {
      if (e.isDir || e.isLink) continue;
      const auto parts = parsePartName(e.name);
      if (!parts || parts->processId == ownPid) continue;
      const auto it = byName.find(std::string(parts->base));
      if (it == byName.end()) continue;
      for (const FileEntry* f : it->second) out[f].push_back(joinPath({folder, e.name}));
    }
  }
  for (auto& [f, paths] : out) std::sort(paths.begin(), paths.end());
  return out;
}

struct Seeder {
  const FileEnv& env;
  const GameFolder& game;
  const ChunkCache& cache;
  const std::optional<ChunkSizes>& sizes;
  MissingSet& missing;
  std::atomic<bool>& storeFailed;  // shared: the first failure to store ends all seeding
  std::unique_ptr<std::uint8_t[]> buffer{};
  std::size_t bufferSize = 0;
  std::vector<std::string> stored{};

  // Stores bytes as hash when it is still missing; they are known to hash to it.
  void offer(const std::string& hash, std::span<const std::uint8_t> bytes) {
    if (!missing.claim(hash)) return;  // another thread found it first
    auto r = cache.store(hash, bytes);
    if (!r || !*r) {
      missing.release(hash);
      if (!r) storeFailed = true;
      return;
    }
    stored.push_back(hash);
  }

  std::span<std::uint8_t> bufferOf(std::size_t n) {
    if (bufferSize < n) {
      // Not zero-filled: for a small file only the pages it reads into are ever touched.
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      bufferSize = n;
    }
    return {buffer.get(), n};
  }

  void seedFile(const FileEntry& f, const std::vector<std::string>* leftovers) {
    std::vector<Candidate> candidates;
    std::size_t largest = sizes ? sizes->max : 0;
    const std::vector<std::uint64_t> starts = f.chunkStarts();
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const Chunk& c = f.chunks[k];
      const auto size = static_cast<std::uint64_t>(c.size);
      if (size <= kMaxSameOffsetChunk && missing.contains(c.sha256)) {
        candidates.push_back({starts[k], static_cast<std::size_t>(size), &c.sha256});
        largest = std::max(largest, static_cast<std::size_t>(size));
      }
    }
    if (candidates.empty() && !sizes) return;
    const auto buf = bufferOf(2 * largest);

    readOnce(game.file(f.path), buf, candidates, sizes ? &*sizes : nullptr);
    if (leftovers == nullptr) return;
    for (const std::string& path : *leftovers) {
      const bool wanting =
          std::any_of(candidates.begin(), candidates.end(),
                      [&](const Candidate& c) { return missing.contains(*c.hash); });
      if (!wanting || missing.empty() || storeFailed) return;
      readOnce(path, buf, candidates, nullptr);
    }
  }

  // Reads the file at path once, looking for candidates at their offsets and, when cutWith
  // is given, cutting it as the publisher did.
  void readOnce(const std::string& path, std::span<std::uint8_t> buf,
                const std::vector<Candidate>& candidates, const ChunkSizes* cutWith) {
    auto file = env.fs.openRead(path);
    if (!file) return;
    Window window(**file, buf);
    (void)walk(window, candidates, cutWith);
    (void)(*file)->close();
  }

  // The one pass over a file: whichever way of looking stands at the lower offset goes next.
  Result<void> walk(Window& window, const std::vector<Candidate>& candidates,
                    const ChunkSizes* cutWith) {
    std::uint64_t cut = cutWith ? 0 : kNowhere;  // where the next content-defined piece starts
    std::size_t next = 0;                        // the next candidate
    while (!missing.empty() && !storeFailed) {
      const std::uint64_t same = next < candidates.size() ? candidates[next].offset : kNowhere;
      if (cut == kNowhere && same == kNowhere) return {};
      if (cut <= same) {
        auto view = window.get(cut, cutWith->max);
        if (!view) return fail(std::move(view.error()));
        if (view->empty()) {
          cut = kNowhere;
          continue;
        }
        const std::size_t n = cutPoint(*view, *cutWith);
        const auto piece = view->first(n);
        if (missing.mayHaveLength(n)) {
          const std::string hash = hashOf(piece);
          if (missing.contains(hash)) offer(hash, piece);
        }
        cut += n;
      } else {
        const Candidate& c = candidates[next++];
        if (!missing.contains(*c.hash)) continue;  // found meanwhile
        auto view = window.get(c.offset, c.size);
        if (!view) return fail(std::move(view.error()));
        if (view->size() < c.size) {
          next = candidates.size();  // the file ends before it, and before the rest
          continue;
        }
        if (hashOf(*view) == *c.hash) offer(*c.hash, *view);
      }
    }
    return {};
  }
};

}  // namespace

std::unordered_set<std::string> seedFromInstalledFiles(
    const ChunkCache& cache, const GameFolder& game, std::string_view stageDir,
    std::span<const FileEntry> files, const std::optional<ChunkSizes>& sizes,
    const std::vector<Chunk>& missing, int threads) {
  std::unordered_set<std::string> found;
  if (missing.empty()) return found;
  const FileEnv& env = cache.env();
  MissingSet set(missing);
  const Leftovers leftovers = findLeftovers(env.fs, stageDir, files, set);
  std::atomic<bool> storeFailed{false};
  const auto workers = static_cast<std::size_t>(std::clamp<int>(threads, 1, 64));
  std::vector<Seeder> seeders;
  seeders.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    seeders.push_back(Seeder{env, game, cache, sizes, set, storeFailed});
  }
  parallelFor(files.size(), workers, [&](std::size_t k, std::size_t w) {
    if (set.empty() || storeFailed) return;
    const auto it = leftovers.find(&files[k]);
    seeders[w].seedFile(files[k], it == leftovers.end() ? nullptr : &it->second);
  });
  for (Seeder& seeder : seeders) {
    for (std::string& h : seeder.stored) found.insert(std::move(h));
  }
  return found;
}

}  // namespace vesk
