// The game folder: where the installed files, the release record and the game's lock lie.
// One value, fixed when the program starts and carried by the run, and joined explicitly
// wherever a game file is named, so no step depends on the working directory by itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vesk {

class GameFolder {
 public:
  // The working directory, whose full path is dir ("." when it cannot be read). Its files
  // are named by their manifest paths as they stand (native separators, nothing cleaned),
  // relative to it: what errors and logs show of an installed file is the manifest's path.
  static GameFolder workingDir(std::string dir) { return GameFolder(std::move(dir), true); }
  // The folder at dir, its files named below it: dir, a separator, the native path.
  static GameFolder at(std::string dir) { return GameFolder(std::move(dir), false); }

  // The folder's full path, as messages name it.
  const std::string& dir() const { return dir_; }
  // The native path of the installed file at manifestPath.
  std::string file(std::string_view manifestPath) const;
  // The path of a file of the updater's own in the folder (the release record, the lock):
  // dir and name joined and cleaned.
  std::string own(std::string_view name) const;

 private:
  GameFolder(std::string dir, bool isWorkingDir)
      : dir_(std::move(dir)), isWorkingDir_(isWorkingDir) {}

  std::string dir_;
  bool isWorkingDir_;
};

}  // namespace vesk
