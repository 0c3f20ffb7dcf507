#include <windows.h>

#include "platform/part_path.h"

namespace vesk {

unsigned long currentProcessId() {
  return GetCurrentProcessId();
}

}  // namespace vesk
