// The temporary copies that killed runs left beside the game's files. A process killed while
// moveFileCrossDevice copied a file into the game folder leaves its temporary copy there, as
// large as the file, and no later move ever reuses or removes it (each takes a fresh name).
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace vesk {

// Removes the temporary copies (isTemporaryCopyName) that lie in the folders holding files
// (native paths; each folder is listed once). Only files go, none of them one of files:
// links and folders are left whatever their names, and a link is never followed. Best
// effort: a folder that cannot be listed and a copy that cannot be removed are passed over
// without a word or a wait, since the next run tries again.
//
// Only for a caller that holds the game folder's lock: then no other updater can be copying
// into these folders, so every such copy is a dead run's.
void removeTemporaryCopies(FileSystem& fs, const std::vector<std::string>& files);

}  // namespace vesk
