#include "driver/game_lock.h"

#include "common/path.h"

namespace vesk {

Result<FileLock> lockGameFolder(FileSystem& fs, Clock& clock, LockWait wait) {
  auto cwd = fs.currentDir();
  const std::string folder = cwd ? *cwd : std::string(".");
  auto lock = lockFileWaiting(joinPath({folder, kGameLockName}), clock, wait);
  if (!lock) return fail(std::move(lock.error()));
  if (!lock->has_value()) return fail("another update is running in " + folder);
  return std::move(**lock);
}

}  // namespace vesk
