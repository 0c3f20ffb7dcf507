// A program's output as lines, for tests that check what it printed.
#pragma once

#include <string>
#include <vector>

namespace vesk::test {

// Output split at line feeds (a final line feed starts no further line).
std::vector<std::string> lines(const std::string& text);
// The same for a Windows program's output, whose lines end in "\r\n": without the "\r".
std::vector<std::string> windowsLines(const std::string& text);

}  // namespace vesk::test
