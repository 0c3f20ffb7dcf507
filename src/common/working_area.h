// The updater's working area under the OS temp folder: the chunk cache, the staging area
// and the last manifest kept for the next run. Computed once at start-up; nothing is
// created until a run needs it.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kWorkingAreaName = "vesk-updater";

struct WorkingArea {
  std::string tempRoot;  // <temp>/<name>, "vesk-updater" unless the platform picks another
  std::string cacheDir;  // <tempRoot>/cache/chunks
  std::string stageDir;  // <tempRoot>/staging
  std::string keptDir;   // <tempRoot>/manifest: the last authenticated manifest

  static WorkingArea under(std::string_view osTempDir, std::string_view name = kWorkingAreaName);
};

}  // namespace vesk
