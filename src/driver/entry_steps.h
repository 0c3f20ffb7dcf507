// The steps around the run: entering the executable's folder before it, and how it ends.
#pragma once

#include "common/error.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "report/report.h"

namespace vesk {

// Makes the folder of the running executable the working directory, so the game files
// and the crash log are found beside it wherever the updater was started from. An
// executable path that cannot be had leaves everything as it was; a folder that cannot be
// entered is reported in one line and the run goes on in the old working directory.
void fixWorkDir(FileSystem& fs, Console& out);

// Ends a run: a failure is reported on the console and in the crash log, then waits at
// the exit prompt (status 1); success applies the login program's compatibility setting,
// shows the completion notice and prints the closing line (status 0).
int finishRun(Reporting& r, Registry& registry, const Result<void>& outcome);

}  // namespace vesk
