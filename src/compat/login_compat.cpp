#include "compat/login_compat.h"

#include <string>

#include "common/path.h"
#include "common/text.h"

namespace vesk {
namespace {

constexpr std::string_view kLayer = "16BITCOLOR";

// Applies the layer and says so; a failed write stays silent.
void writeLayers(RegistryKey& key, const std::string& name, const std::string& layers,
                 std::string_view doneLine, Console& out) {
  if (key.setString(name, layers)) out.line(doneLine);
}

}  // namespace

void setReducedColorMode16ForGPortal(FileSystem& fs, Registry& registry, Console& out) {
  auto wd = fs.currentDir();
  if (!wd) return;
  std::string exe = joinPath({*wd, "gPortal.exe"});
  if (!fs.stat(exe)) return;
  // The working directory is absolute, so the joined, cleaned path is the program's
  // absolute path in the form Windows keys its layers by.
  const std::string& abs = exe;

  auto key = registry.createKey(kLayersKeyPath);
  if (!key) return;
  auto current = (*key)->queryString(abs);
  if (!current) {
    writeLayers(**key, abs, std::string(kLayer), "Applied 16BITCOLOR to gPortal.exe.", out);
    return;
  }
  if (current->find(kLayer) != std::string::npos) {
    out.line("gPortal.exe compatibility already includes 16BITCOLOR");
    return;
  }
  std::string layers =
      trimSpace(*current).empty() ? std::string(kLayer) : *current + " " + std::string(kLayer);
  writeLayers(**key, abs, layers, "Applied 16BITCOLOR to gPortal.exe (append).", out);
}

}  // namespace vesk
