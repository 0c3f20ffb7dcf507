// Keeping the working area small (the cache's own part: ChunkCache::trim). Once a run has installed
// and verified the release, the installed files hold the bytes of its chunks and seeding finds them
// there again, so the cache need not keep them; nor chunks that the release does not use at all;
// nor the temporary files of updaters that ended without cleaning up.
#pragma once

#include <string>

#include "files/file_env.h"

namespace vesk {

// Whether path is a symbolic link, taken as one when its folder cannot be listed (so that
// nothing is touched through it).
bool isLinkOrUnknown(FileSystem& fs, const std::string& path);

// Removes the ".part" file e of dir when it was last written more than a day before now: it
// was left by a run that ended without cleaning up, or else it would be younger. A link is
// not one, whatever its name.
void removeIfStalePart(FileSystem& fs, const std::string& dir, const DirEntry& e, FileTime now);

// Removes from the staging area at stageDir, at any depth, the ".part" files last written more
// than a day before the clock's now: staging files of updaters that were killed, whose chunks
// the runs since had the day to take (seeding reads them). Younger ones stay, as they may be
// another updater's, still being written. Folders stay, emptied or not. A symbolic link is
// never followed: one among the entries is left alone, and when stageDir itself is a link
// nothing is done. Failures are passed over.
void trimStagingLeftovers(const FileEnv& env, const std::string& stageDir);

}  // namespace vesk
