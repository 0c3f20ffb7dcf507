// The fault guard's probe (tests/programs/fault_probe.cpp), run the same way on every
// platform: it installs the guard as main does and then faults as its mode says.
#pragma once

#include <string>

#include "support/process.h"

namespace vesk::test {

// Runs the probe with mode in folder dir, with input on its standard input, which then
// ends. inputLeft is what the probe left unread of input. A probe that has not ended after
// two minutes (at the exit prompt, or at a message box nobody sees) is killed and the test
// fails.
ProcessResult runFaultProbe(const std::string& mode, const std::string& dir,
                            const std::string& input);

}  // namespace vesk::test
