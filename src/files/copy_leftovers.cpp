#include "files/copy_leftovers.h"

#include <string_view>
#include <unordered_set>

#include "common/case_fold.h"
#include "common/path.h"
#include "files/cross_device_move.h"

namespace vesk {
namespace {

// What decides whether two native paths name one file or folder here: the path cleaned,
// with letter case folded where the file system ignores it (Windows).
std::u32string pathKey(std::string_view nativePath) {
  const std::string clean = cleanPath(nativePath);
  std::u32string key;
  key.reserve(clean.size());
#ifdef _WIN32
  for (std::size_t i = 0; i < clean.size();)
    key.push_back(static_cast<char32_t>(nextFolded(clean, i)));
#else
  for (char c : clean) key.push_back(static_cast<char32_t>(static_cast<unsigned char>(c)));
#endif
  return key;
}

}  // namespace

void removeTemporaryCopies(FileSystem& fs, const std::vector<std::string>& files) {
  // A listed game file is never taken for a copy, whatever its name.
  std::unordered_set<std::u32string> listed;
  std::unordered_set<std::u32string> folderKeys;
  std::vector<std::string> folders;
  for (const std::string& f : files) {
    listed.insert(pathKey(f));
    std::string folder = parentDir(f);
    if (folderKeys.insert(pathKey(folder)).second) folders.push_back(std::move(folder));
  }
  for (const std::string& folder : folders) {
    auto entries = fs.listDir(folder);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.isDir || e.isLink || !isTemporaryCopyName(e.name)) continue;
      const std::string path = joinPath({folder, e.name});
      if (listed.contains(pathKey(path))) continue;
      (void)fs.remove(path);
    }
  }
}

}  // namespace vesk
