#include "platform/part_path.h"

namespace vesk {

std::string partPathFor(std::string_view path, unsigned long processId) {
  std::string out(path);
  out += '.';
  out += std::to_string(processId);
  out += ".part";
  return out;
}

std::string uniquePartPath(std::string_view path) {
  return partPathFor(path, currentProcessId());
}

}  // namespace vesk
