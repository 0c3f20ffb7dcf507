#include "plan/plan.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/path.h"
#include "common/sha256.h"
#include "common/text.h"
#include "plan/release_record.h"
#include "platform/parallel_for.h"
#include "platform/read_hash.h"

namespace vesk {
namespace {

std::string slashed(std::string_view p) {
  std::string out(p);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool isSkipped(const Manifest& man, const FileEntry& f) {
  if (isUnderSelfDir(f.path)) return true;
  return man.self.has_value() && samePath(f.path, man.self->path);
}

// The key of the running executable's path relative to the game folder, or none when it
// cannot be had or the executable lies elsewhere (then no manifest path that passes
// checkManifestPaths can name it).
std::optional<std::u32string> runningExecutableKey(FileSystem& fs, const GameFolder& game) {
  auto exe = fs.executablePath();
  if (!exe) return std::nullopt;
  const std::u32string exeKey = fileKey(*exe);
  std::u32string dirKey = fileKey(game.dir());
  if (dirKey.empty() || dirKey.back() != static_cast<char32_t>(kNativeSep)) {
    dirKey.push_back(static_cast<char32_t>(kNativeSep));
  }
  if (exeKey.size() <= dirKey.size() || !exeKey.starts_with(dirKey)) return std::nullopt;
  return exeKey.substr(dirKey.size());
}

bool isDriveQualified(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

// True when p, read with "/" and "\" both as separators, climbs above its starting folder.
bool climbsAbove(std::string_view p) {
  long depth = 0;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t end = p.find_first_of("/\\", i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(i, end - i);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return false;
}

bool leavesInstallDir(std::string_view p) {
  const bool rooted = !p.empty() && (p[0] == '/' || p[0] == '\\');  // also \\host\share
  return rooted || isDriveQualified(p) || climbsAbove(p);
}

Error badChunkHash(const FileEntry& f, std::string_view h, std::string_view why) {
  return Error("manifest file " + f.path + ": chunk hash \"" + std::string(h) + "\" " +
               std::string(why));
}

// Null when h can name a cache entry inside the cache folder.
std::optional<Error> checkChunkHash(const FileEntry& f, std::string_view h) {
  if (h.size() < 2) return badChunkHash(f, h, "is shorter than 2 characters");
  if (h.find_first_of("/\\") != std::string_view::npos || h == "..") {
    return badChunkHash(f, h, "is not a plain name");
  }
  return std::nullopt;
}

}  // namespace

std::unordered_set<std::string> chunksKeptInCache(const Manifest& man,
                                                  std::span<const FileEntry* const> planned) {
  const std::unordered_set<const FileEntry*> installed(planned.begin(), planned.end());
  std::unordered_set<std::string> keep;
  for (const FileEntry& f : man.files) {
    if (installed.contains(&f)) continue;
    for (const Chunk& c : f.chunks) keep.insert(c.sha256);
  }
  // The updater the manifest carries is no installed file either: a self-update that failed
  // finds its chunks again on the next run.
  if (man.self) {
    for (const Chunk& c : man.self->chunks) keep.insert(c.sha256);
  }
  return keep;
}

bool isUnderSelfDir(std::string_view p) {
  std::string s = slashed(trimSpace(p));
  if (s.empty()) return false;
  // Only ASCII letters can lower-case into "_self", so ASCII lower-casing decides the same.
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return s == "_self" || s.starts_with("_self/");
}

bool samePath(std::string_view a, std::string_view b) {
  return caseFoldKey(slashed(a)) == caseFoldKey(slashed(b));
}

Result<bool> fileSHA256Equals(FileSystem& fs, const std::string& path, std::string_view wantHex) {
  auto file = fs.openRead(path);
  if (!file) {
    if (isNotExist(file.error())) return false;
    return fail(std::move(file.error()));
  }
  auto digest = hashFile(**file);
  (void)(*file)->close();
  if (!digest) return fail(std::move(digest.error()));
  return *digest == wantHex;
}

Result<void> checkManifestPaths(const Manifest& man) {
  // The first path listed for each file, by the key that decides whether two paths name one.
  std::unordered_map<std::u32string, const std::string*> listed;
  for (const FileEntry& f : man.files) {
    if (isSkipped(man, f)) continue;
    // A NUL ends the name where the system reads it ("keep.txt\0.new" is keep.txt), and
    // other control characters have no place in a game file's name.
    if (std::any_of(f.path.begin(), f.path.end(), isControlChar)) {
      return fail("manifest file path holds a control character: " + withVisibleControls(f.path));
    }
    if (leavesInstallDir(f.path)) {
      return fail("manifest file path reaches outside the installation folder: " + f.path);
    }
    // A file listed twice would be installed twice, and whichever content came last would
    // be installed again by every later run.
    auto [first, fresh] = listed.try_emplace(fileKey(manifestToNative(f.path)), &f.path);
    if (!fresh) {
      std::string msg = "manifest lists " + f.path + " twice";
      if (*first->second != f.path) msg += " (also as " + *first->second + ")";
      return fail(msg);
    }
  }
  return {};
}

std::vector<const FileEntry*> plannedFiles(FileSystem& fs, const GameFolder& game,
                                           const Manifest& man) {
  // The running executable is never replaced under itself, whatever the manifest calls it.
  const std::optional<std::u32string> self = runningExecutableKey(fs, game);
  // The release record belongs to the updater, whatever the manifest lists.
  const std::u32string record = fileKey(kReleaseRecordName);
  std::vector<const FileEntry*> planned;
  for (const FileEntry& f : man.files) {
    if (isSkipped(man, f)) continue;
    const std::u32string key = fileKey(manifestToNative(f.path));
    if ((self && key == *self) || key == record) continue;
    planned.push_back(&f);
  }
  return planned;
}

std::vector<FileEntry> selectFiles(FileSystem& fs, const GameFolder& game,
                                   std::span<const FileEntry* const> candidates) {
  // Hashing every listed file is the whole cost of a run with nothing to do, so the files
  // are hashed on all cores; each worker takes the next unclaimed entry. The largest go
  // first, so no worker is left with a large file while the others have ended.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a]->size > candidates[b]->size;
  });
  std::vector<char> matches(candidates.size(), 0);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  parallelFor(order.size(), cores, [&](std::size_t n, std::size_t) {
    const std::size_t k = order[n];
    const FileEntry& f = *candidates[k];
    auto same = fileSHA256Equals(fs, game.file(f.path), f.sha256);
    // A file that cannot be opened or read needs work; installation meets it again.
    matches[k] = same.value_or(false) ? 1 : 0;
  });

  std::vector<FileEntry> needs;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (!matches[k]) needs.push_back(*candidates[k]);
  }
  return needs;
}

Result<std::vector<Chunk>> missingChunks(const HasChunk& has, std::span<const FileEntry> files) {
  std::vector<Chunk> missing;
  std::unordered_set<std::string> seen;
  for (const FileEntry& f : files) {
    for (const Chunk& c : f.chunks) {
      if (auto bad = checkChunkHash(f, c.sha256)) return fail(std::move(*bad));
      if (!seen.insert(c.sha256).second) continue;
      if (!has(c.sha256)) {
        missing.push_back(c);
      }
    }
  }
  return missing;
}

UpdatePlan UpdatePlan::of(std::vector<FileEntry> files, std::vector<Chunk> missing,
                          std::unordered_set<std::string> keptInCache) {
  UpdatePlan plan;
  plan.files = std::move(files);
  plan.missing = std::move(missing);
  plan.keptInCache = std::move(keptInCache);
  std::unordered_map<std::string_view, int> uses;  // places of the files that use each chunk
  for (const FileEntry& fe : plan.files) {
    for (const Chunk& c : fe.chunks) ++uses[c.sha256];
  }
  std::unordered_set<std::string_view> pending;
  for (const Chunk& c : plan.missing) pending.insert(c.sha256);
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const FileEntry& fe = plan.files[i];
    const std::vector<std::uint64_t> starts = fe.chunkStarts();
    if (starts.size() != fe.chunks.size()) continue;
    for (std::size_t k = 0; k < fe.chunks.size(); ++k) {
      const std::string_view hash = fe.chunks[k].sha256;
      if (pending.contains(hash) && uses[hash] == 1 &&
          !plan.keptInCache.contains(std::string(hash))) {
        plan.intoStaging.emplace(std::string(hash), StagingTarget{i, k, starts[k]});
      }
    }
  }
  return plan;
}

}  // namespace vesk
