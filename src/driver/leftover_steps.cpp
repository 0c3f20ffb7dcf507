#include "driver/leftover_steps.h"

#include <string>
#include <vector>

#include "files/copy_leftovers.h"
#include "plan/plan.h"

namespace vesk {

void clearTemporaryCopies(RunContext& ctx, const Manifest& man) {
  std::vector<std::string> files;
  for (const FileEntry* f : plannedFiles(ctx.fs, ctx.game, man)) {
    files.push_back(ctx.game.file(f->path));
  }
  removeTemporaryCopies(ctx.fs, files);
}

}  // namespace vesk
