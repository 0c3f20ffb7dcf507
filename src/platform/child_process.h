// Running another program to its end and reading what it prints: the seam through which
// the updater checks that a new executable of its own starts before it installs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vesk {

struct ChildOutcome {
  int exitCode = 0;
  std::string out;  // its standard output, cut at ChildLimits::maxOut bytes
};

struct ChildLimits {
  std::chrono::milliseconds time{20'000};
  std::size_t maxOut = 64 * 1024;
};

// "20 s", or "250 ms" for a limit that is no whole number of seconds.
std::string childTimeText(std::chrono::milliseconds limit);

// Runs program with no arguments but its own name, with this process's environment plus
// extraEnv (each name=value taking the place of one of the same name), standard input empty
// and standard error discarded, and waits for its end. No shell and no search path is
// involved: program is a path. A program still running when limits.time has passed is
// killed: "<program> did not end within <s> s". One that cannot be started fails as
// "start <program>: <reason>", one ended by a signal (POSIX) as "<program> ended by signal N".
Result<ChildOutcome> runChild(const std::string& program,
                              const std::vector<std::pair<std::string, std::string>>& extraEnv,
                              const ChildLimits& limits);

}  // namespace vesk
