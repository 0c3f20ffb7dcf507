#include "support/output_lines.h"

#include <sstream>

namespace vesk::test {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> windowsLines(const std::string& text) {
  std::vector<std::string> out = lines(text);
  for (auto& line : out) {
    if (line.ends_with('\r')) line.pop_back();
  }
  return out;
}

}  // namespace vesk::test
