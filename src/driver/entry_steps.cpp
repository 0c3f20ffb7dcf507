#include "driver/entry_steps.h"

#include "common/path.h"
#include "compat/login_compat.h"

namespace vesk {

void fixWorkDir(FileSystem& fs, Console& out) {
  auto exe = fs.executablePath();
  if (!exe) return;
  std::string dir = parentDir(*exe);
  if (auto r = fs.changeDir(dir); !r) {
    // One line: the run's banner follows directly, with no empty line in between.
    out.line("Failed to chdir to " + dir + ": " + r.error().message());
  }
}

int finishRun(Reporting& r, Registry& registry, const Result<void>& outcome) {
  if (!outcome) return reportFailure(r, outcome.error());
  setReducedColorMode16ForGPortal(r.fs, registry, r.console);
  r.notice.messageBox("VESK Updater", "更新完成！", kMbOk);
  r.console.line("Update done ✓");
  return 0;
}

}  // namespace vesk
