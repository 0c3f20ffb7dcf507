#include "driver/leftover_steps.h"

#include <string>
#include <vector>

#include "common/path.h"
#include "files/copy_leftovers.h"
#include "plan/plan.h"

namespace vesk {

void clearTemporaryCopies(RunContext& ctx, const Manifest& man) {
  std::vector<std::string> files;
  for (const FileEntry* f : plannedFiles(ctx.fs, man)) files.push_back(manifestToNative(f->path));
  removeTemporaryCopies(ctx.fs, files);
}

}  // namespace vesk
