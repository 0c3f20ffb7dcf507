#include "driver/game_lock.h"

namespace vesk {

Result<FileLock> lockGameFolder(FileSystem& fs, const GameFolder& game, Clock& clock,
                                LockWait wait) {
  auto lock = lockFileWaiting(fs, game.own(kGameLockName), clock, wait);
  if (!lock) return fail(std::move(lock.error()));
  if (!lock->has_value()) return fail("another update is running in " + game.dir());
  return std::move(**lock);
}

}  // namespace vesk
