// Keeping the working area small. Once a run has installed and verified the release, the
// installed files hold the bytes of its chunks and seeding finds them there again, so the
// cache need not keep them; nor chunks that the release does not use at all; nor the
// temporary files of updaters that ended without cleaning up.
#pragma once

#include <string>
#include <unordered_set>

#include "files/file_env.h"

namespace vesk {

// Removes from the cache at cacheDir every chunk whose hash is not in keep, and the ".part"
// files last written more than a day before the clock's now (left by a run that ended
// without cleaning up; younger ones may be another updater's, still being written). Only
// what lies in the fan-out folders is looked at; the folders themselves stay, as another
// updater sharing the cache may be about to write into one. A symbolic link is never
// followed: one at a fan-out folder's place is left alone, one among the entries is removed
// as a link, and when cacheDir itself is a link nothing is done. Failures (to list, to look
// at or to remove an entry) are passed over.
void trimChunkCache(const FileEnv& env, const std::string& cacheDir,
                    const std::unordered_set<std::string>& keep);

// Removes from the staging area at stageDir, at any depth, the ".part" files last written more
// than a day before the clock's now: staging files of updaters that were killed, whose chunks
// the runs since had the day to take (seeding reads them). Younger ones stay, as they may be
// another updater's, still being written. Folders stay, emptied or not. A symbolic link is
// never followed: one among the entries is left alone, and when stageDir itself is a link
// nothing is done. Failures are passed over.
void trimStagingLeftovers(const FileEnv& env, const std::string& stageDir);

}  // namespace vesk
