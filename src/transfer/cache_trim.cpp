#include "transfer/cache_trim.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/chunk_layout.h"
#include "common/path.h"
#include "platform/part_path.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

constexpr std::chrono::hours kPartFileAge{24};

bool isLink(FileSystem& fs, const std::string& path) {
  const std::string clean = cleanPath(path);
  auto entries = fs.listDir(parentDir(clean));
  if (!entries) return true;  // cannot tell: taken for a link, so nothing is touched
  const std::string name = clean.substr(clean.find_last_of("/\\") + 1);
  return std::any_of(entries->begin(), entries->end(),
                     [&](const DirEntry& e) { return e.name == name && e.isLink; });
}

// Removes the ".part" file e of dir when it was last written more than a day before now: it
// was left by a run that ended without cleaning up, or else it would be younger. A link is
// not one, whatever its name.
void removeIfStalePart(FileSystem& fs, const std::string& dir, const DirEntry& e, FileTime now) {
  if (e.isDir || e.isLink || !isPartName(e.name)) return;
  const std::string path = joinPath({dir, e.name});
  auto info = fs.stat(path);
  if (info && !info->isDir && now - info->mtime > kPartFileAge) (void)fs.remove(path);
}

}  // namespace

void ChunkCache::trim(const std::unordered_set<std::string>& keep) const {
  const FileEnv& env = files_;
  const std::string& cacheDir = dir_;
  if (isLink(env.fs, cacheDir)) return;
  auto folders = env.fs.listDir(cacheDir);
  if (!folders) return;
  const auto now = env.clock.now();
  for (const DirEntry& folder : *folders) {
    if (!folder.isDir) continue;
    const std::string dir = joinPath({cacheDir, folder.name});
    auto entries = env.fs.listDir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.isDir) continue;  // no chunk; a download at its path removes it
      if (!e.isLink && isPartName(e.name)) {
        removeIfStalePart(env.fs, dir, e, now);
        continue;
      }
      const std::string path = joinPath({dir, e.name});
      // A chunk is only ever looked for in its own fan-out folder.
      const bool kept = !e.isLink && chunkFanOut(e.name) == folder.name && keep.contains(e.name);
      if (!kept) (void)env.fs.remove(path);
    }
  }
}

void trimStagingLeftovers(const FileEnv& env, const std::string& stageDir) {
  if (isLink(env.fs, stageDir)) return;
  const auto now = env.clock.now();
  // Folders still to look at; a stack rather than recursion, as the staging tree is as deep
  // as the games' folders are.
  std::vector<std::string> pending{stageDir};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    auto entries = env.fs.listDir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.isDir) {
        pending.push_back(joinPath({dir, e.name}));
      } else {
        removeIfStalePart(env.fs, dir, e, now);
      }
    }
  }
}

}  // namespace vesk
