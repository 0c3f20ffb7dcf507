// What the resilient file operations work with: the file system they act on and the clock
// whose pauses they wait through. Both are seams, so tests inject faults and simulated time.
#pragma once

#include "platform/clock.h"
#include "platform/file_system.h"

namespace vesk {

struct FileEnv {
  FileSystem& fs;
  Clock& clock;
};

}  // namespace vesk
