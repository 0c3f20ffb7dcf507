#include "files/copy_leftovers.h"

#include <string_view>
#include <unordered_set>

#include "common/path.h"
#include "files/cross_device_move.h"

namespace vesk {

void removeTemporaryCopies(FileSystem& fs, const std::vector<std::string>& files) {
  // A listed game file is never taken for a copy, whatever its name.
  std::unordered_set<std::u32string> listed;
  std::unordered_set<std::u32string> folderKeys;
  std::vector<std::string> folders;
  for (const std::string& f : files) {
    listed.insert(fileKey(f));
    std::string folder = parentDir(f);
    if (folderKeys.insert(fileKey(folder)).second) folders.push_back(std::move(folder));
  }
  for (const std::string& folder : folders) {
    auto entries = fs.listDir(folder);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.isDir || e.isLink || !isTemporaryCopyName(e.name)) continue;
      const std::string path = joinPath({folder, e.name});
      if (listed.contains(fileKey(path))) continue;
      (void)fs.remove(path);
    }
  }
}

}  // namespace vesk
