// The top-level fault guard: a fault that escapes normal error handling (an uncaught
// C++ exception, or a fatal signal such as a null dereference) ends the process in order,
// with status 1, instead of vanishing.
//
// After installFaultGuard, a fault on any thread prints "Panic: <fault>\nStack: <trace>",
// logs the same to the crash log and ends the process with status 1. Once armFaultGuard has
// been called, a fault on the main thread also shows the "Updater Error" notice and waits
// at the exit prompt first. Faults on other threads never do: their thread may be one of
// many, and the main thread's state is unknown to them.
#pragma once

#include "report/report.h"

namespace vesk {

// Call once, first thing on the main thread, before other threads start. r must live
// until the process ends.
void installFaultGuard(Reporting& r);

// Call on the main thread once the working directory is settled.
void armFaultGuard();

}  // namespace vesk
