// What earlier, killed runs left in the game folder, cleared at the start of a run.
#pragma once

#include "driver/run_context.h"
#include "release/records.h"

namespace vesk {

// Removes the temporary copies of interrupted moves (removeTemporaryCopies) beside the files
// of man that a run installs (plannedFiles): only those can have been moved into place, and
// only their paths have passed checkManifestPaths, which must have accepted man. Silent,
// and never fails the run. Only while the run holds the game folder's lock.
void clearTemporaryCopies(RunContext& ctx, const Manifest& man);

}  // namespace vesk
