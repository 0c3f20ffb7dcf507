#include "platform/part_path.h"

namespace vesk {
namespace {

constexpr std::string_view kPartSuffix = ".part";

}  // namespace

std::string partPathFor(std::string_view path, unsigned long processId) {
  std::string out(path);
  out += '.';
  out += std::to_string(processId);
  out += kPartSuffix;
  return out;
}

std::string uniquePartPath(std::string_view path) {
  return partPathFor(path, currentProcessId());
}

bool isPartName(std::string_view name) {
  return name.ends_with(kPartSuffix);
}

std::optional<PartName> parsePartName(std::string_view name) {
  if (!isPartName(name)) return std::nullopt;
  name.remove_suffix(kPartSuffix.size());
  std::size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
         name[name.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits + 1 > name.size() || name[name.size() - 1 - digits] != '.') {
    return std::nullopt;
  }
  return PartName{name.substr(0, name.size() - 1 - digits), name.substr(name.size() - digits)};
}

}  // namespace vesk
