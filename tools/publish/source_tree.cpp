#include "publish/source_tree.h"

#include <algorithm>
#include <filesystem>

#include "common/text.h"
#include "publish/json_writer.h"

namespace fs = std::filesystem;

namespace vesk::publish {

Result<void> checkManifestPath(const std::string& path) {
  if (!isValidUtf8(path)) return fail("file name is not UTF-8: " + path);
  for (char ch : path) {
    if (isControlChar(ch)) return fail("file name holds a control character: " + path);
    if (ch == '\\') return fail("file name holds a back-slash: " + path);
  }
  return {};
}

Result<SourceTree> listSourceTree(const std::string& root) {
  // The walk is the standard library's, not FileSystem::listDir: it must tell regular files
  // from devices, pipes and sockets, which the seam's entries do not. Every read of the
  // files it finds goes through the seam.
  SourceTree tree;
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (ec) return fail("source folder " + root + ": " + ec.message());
  if (!fs::is_directory(st)) return fail("source folder " + root + ": not a folder");
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(root).generic_string();
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory) continue;
    if (type != fs::file_type::regular) {
      tree.skipped.push_back(rel);
      continue;
    }
    if (auto r = checkManifestPath(rel); !r) return fail(std::move(r.error()));
    tree.files.push_back({rel, p.string()});
  }
  if (ec) return fail("walk " + root + ": " + ec.message());
  std::ranges::sort(tree.files, {}, &SourceFile::path);
  std::ranges::sort(tree.skipped);
  return tree;
}

}  // namespace vesk::publish
