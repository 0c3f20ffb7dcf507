#include "plan/plan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/case_fold.h"
#include "common/hex.h"
#include "common/path.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/working_area.h"
#include "plan/release_record.h"

namespace vesk {
namespace {

constexpr std::size_t kReadBufferSize = 256 * 1024;

std::string slashed(std::string_view p) {
  std::string out(p);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool isSkipped(const Manifest& man, const FileEntry& f) {
  if (isUnderSelfDir(f.path)) return true;
  return man.self.has_value() && samePath(f.path, man.self->path);
}

// The key of the running executable's path relative to the working directory, or none
// when either cannot be had or the executable lies elsewhere (then no manifest path that
// passes checkManifestPaths can name it).
std::optional<std::u32string> runningExecutableKey(FileSystem& fs) {
  auto exe = fs.executablePath();
  auto cwd = fs.currentDir();
  if (!exe || !cwd) return std::nullopt;
  const std::u32string exeKey = fileKey(*exe);
  std::u32string dirKey = fileKey(*cwd);
  if (dirKey.empty() || dirKey.back() != static_cast<char32_t>(kNativeSep)) {
    dirKey.push_back(static_cast<char32_t>(kNativeSep));
  }
  if (exeKey.size() <= dirKey.size() || !exeKey.starts_with(dirKey)) return std::nullopt;
  return exeKey.substr(dirKey.size());
}

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// p with its control characters written as \xNN, fit to be shown on a console line.
std::string visible(std::string_view p) {
  std::string out;
  for (char c : p) {
    if (!isControl(c)) {
      out.push_back(c);
      continue;
    }
    const auto u = static_cast<std::uint8_t>(c);
    out += "\\x" + toHex(std::span<const std::uint8_t>(&u, 1));
  }
  return out;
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

// How many files are hashed at once: one per core.
unsigned hashWorkers(std::size_t files) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(cores, files));
}

}  // namespace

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
  const std::string sa = slashed(a);
  const std::string sb = slashed(b);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < sa.size() && j < sb.size()) {
    if (nextFolded(sa, i) != nextFolded(sb, j)) return false;
  }
  return i == sa.size() && j == sb.size();
}

Result<bool> fileSHA256Equals(FileSystem& fs, const std::string& path, std::string_view wantHex) {
  auto file = fs.openRead(path);
  if (!file) {
    if (isNotExist(file.error())) return false;
    return fail(file.error());
  }
  Sha256 digest;
  std::vector<std::uint8_t> buf(kReadBufferSize);
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::span<const std::uint8_t>(buf.data(), *n));
  }
  (void)(*file)->close();
  return digest.finishHex() == wantHex;
}

Result<void> checkManifestPaths(const Manifest& man) {
  // The first path listed for each file, by the key that decides whether two paths name one.
  std::unordered_map<std::u32string, const std::string*> listed;
  for (const FileEntry& f : man.files) {
    if (isSkipped(man, f)) continue;
    // A NUL ends the name where the system reads it ("keep.txt\0.new" is keep.txt), and
    // other control characters have no place in a game file's name.
    if (std::any_of(f.path.begin(), f.path.end(), isControl)) {
      return fail("manifest file path holds a control character: " + visible(f.path));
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

std::vector<const FileEntry*> plannedFiles(FileSystem& fs, const Manifest& man) {
  // The running executable is never replaced under itself, whatever the manifest calls it.
  const std::optional<std::u32string> self = runningExecutableKey(fs);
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

std::vector<needFile> selectFiles(FileSystem& fs, const Manifest& man) {
  const std::vector<const FileEntry*> candidates = plannedFiles(fs, man);

  // Hashing every listed file is the whole cost of a run with nothing to do, so the files
  // are hashed on all cores; each worker takes the next unclaimed entry. The largest go
  // first, so no worker is left with a large file while the others have ended.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a]->size > candidates[b]->size;
  });
  std::vector<char> matches(candidates.size(), 0);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t n = next++; n < order.size(); n = next++) {
      const std::size_t k = order[n];
      const FileEntry& f = *candidates[k];
      auto same = fileSHA256Equals(fs, manifestToNative(f.path), f.sha256);
      // A file that cannot be opened or read needs work; installation meets it again.
      matches[k] = same.value_or(false) ? 1 : 0;
    }
  };
  {
    std::vector<std::jthread> pool;
    const unsigned n = hashWorkers(candidates.size());
    for (unsigned w = 1; w < n; ++w) {
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running (and this one) finish the job
      }
    }
    worker();
  }

  std::vector<needFile> needs;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (!matches[k]) needs.push_back(needFile{*candidates[k]});
  }
  return needs;
}

Result<std::vector<ChunkRef>> missingChunks(FileSystem& fs, const std::vector<needFile>& needs,
                                            std::string_view cacheDir) {
  std::vector<ChunkRef> missing;
  std::unordered_set<std::string> seen;
  for (const needFile& n : needs) {
    for (const Chunk& c : n.file.chunks) {
      if (auto bad = checkChunkHash(n.file, c.sha256)) return fail(std::move(*bad));
      if (!seen.insert(c.sha256).second) continue;
      // Presence is all that counts: an empty file there is a cached chunk, a folder is not.
      if (!chunkPresent(fs, chunkCachePath(cacheDir, c.sha256))) {
        missing.push_back(ChunkRef{c.sha256, c.size, c.compressedSize});
      }
    }
  }
  return missing;
}

}  // namespace vesk
