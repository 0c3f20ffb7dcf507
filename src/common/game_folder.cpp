#include "common/game_folder.h"

#include "common/path.h"

namespace vesk {

std::string GameFolder::file(std::string_view manifestPath) const {
  std::string native = manifestToNative(manifestPath);
  if (isWorkingDir_) return native;
  std::string out = dir_;
  if (out.empty() || !isPathSep(out.back())) out.push_back(kNativeSep);
  return out + native;
}

std::string GameFolder::own(std::string_view name) const {
  return joinPath({dir_, name});
}

}  // namespace vesk
