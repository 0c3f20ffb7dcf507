// One updater per game folder. Two updaters in one folder (a double click) would replace
// the same files from under each other; the second one waits a little for the first and
// otherwise gives up before it has touched anything.
//
// The lock file lies in the game folder, not in the working area: the game's files are
// what two runs fight over, and every user who may update the game shares that folder,
// while working areas are per user. Runs for different game folders do not wait for each
// other.
#pragma once

#include <chrono>

#include "common/error.h"
#include "common/game_folder.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/run_lock.h"

namespace vesk {

// The lock file's name in the game folder.
inline constexpr char kGameLockName[] = "vesk-updater.lock";
// A second updater started with the first one waits this long, trying every poll.
inline constexpr LockWait kGameLockWait{std::chrono::seconds(5), std::chrono::milliseconds(100)};

// Takes the game folder's lock through fs, waiting as wait says while another updater holds it. Then
// "another update is running in <folder>" (the game folder's full path); an error of the
// lock file itself is passed on as "lock path: reason".
Result<FileLock> lockGameFolder(FileSystem& fs, const GameFolder& game, Clock& clock,
                                LockWait wait = kGameLockWait);

}  // namespace vesk
