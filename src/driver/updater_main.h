// The program's entry: console set-up, working directory, the run, and how it ends.
#pragma once

#include "common/settings.h"

namespace vesk {

// Runs the updater with the given build settings; returns the process exit status.
int updaterMain(const Settings& settings);

}  // namespace vesk
