#include "transfer/cache_trim.h"

#include <algorithm>
#include <chrono>

#include "common/chunk_layout.h"
#include "common/path.h"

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

}  // namespace

void trimChunkCache(const FileEnv& env, const std::string& cacheDir,
                    const std::unordered_set<std::string>& keep) {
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
      const std::string path = joinPath({dir, e.name});
      if (!e.isLink && e.name.ends_with(".part")) {
        auto info = env.fs.stat(path);
        if (info && now - info->mtime > kPartFileAge) (void)env.fs.remove(path);
        continue;
      }
      // A chunk is only ever looked for in its own fan-out folder.
      const bool kept =
          !e.isLink && chunkFanOut(e.name) == folder.name && keep.contains(e.name);
      if (!kept) (void)env.fs.remove(path);
    }
  }
}

}  // namespace vesk
