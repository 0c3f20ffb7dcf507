#include "platform/file_system.h"
#include "platform/working_area_dir.h"

namespace vesk {

// The temp folder that Windows gives each user is that user's own.
std::string workingAreaName() {
  return "vesk-updater";
}

Result<void> ensurePrivateDir(const std::string& path) {
  return ensureDir(osFileSystem(), path);
}

}  // namespace vesk
