#include "common/working_area.h"

#include "common/path.h"

namespace vesk {

WorkingArea WorkingArea::under(std::string_view osTempDir, std::string_view name) {
  WorkingArea area;
  area.tempRoot = joinPath({osTempDir, name});
  area.cacheDir = joinPath({area.tempRoot, "cache", "chunks"});
  area.stageDir = joinPath({area.tempRoot, "staging"});
  area.keptDir = joinPath({area.tempRoot, "manifest"});
  return area;
}

}  // namespace vesk
