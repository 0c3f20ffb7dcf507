#include "transfer/cache_trim.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/path.h"
#include "platform/part_path.h"

namespace vesk {
namespace {

constexpr std::chrono::hours kPartFileAge{24};

}  // namespace

bool isLinkOrUnknown(FileSystem& fs, const std::string& path) {
  const std::string clean = cleanPath(path);
  auto entries = fs.listDir(parentDir(clean));
  if (!entries) return true;  // cannot tell: taken for a link, so nothing is touched
  const std::string name = clean.substr(clean.find_last_of("/\\") + 1);
  return std::any_of(entries->begin(), entries->end(),
                     [&](const DirEntry& e) { return e.name == name && e.isLink; });
}

void removeIfStalePart(FileSystem& fs, const std::string& dir, const DirEntry& e, FileTime now) {
  if (e.isDir || e.isLink || !isPartName(e.name)) return;
  const std::string path = joinPath({dir, e.name});
  auto info = fs.stat(path);
  if (info && !info->isDir && now - info->mtime > kPartFileAge) (void)fs.remove(path);
}

void trimStagingLeftovers(const FileEnv& env, const std::string& stageDir) {
  if (isLinkOrUnknown(env.fs, stageDir)) return;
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
