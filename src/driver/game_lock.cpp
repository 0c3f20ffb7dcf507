#include "driver/game_lock.h"

namespace vesk {

Result<FileLock> lockGameFolder(const GameFolder& game, Clock& clock, LockWait wait) {
  auto lock = lockFileWaiting(game.own(kGameLockName), clock, wait);
  if (!lock) return fail(std::move(lock.error()));
  if (!lock->has_value()) return fail("another update is running in " + game.dir());
  return std::move(**lock);
}

}  // namespace vesk
