#include <unistd.h>

#include "platform/part_path.h"

namespace vesk {

unsigned long currentProcessId() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace vesk
