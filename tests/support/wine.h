// Running the Windows build's programs under Wine from Linux tests, so that the Windows
// back ends meet the same real peers as the Linux ones: the test servers are Linux
// processes started by the tests, the programs under test run in the Windows build's
// Wine prefix.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace vesk::test {

// The Windows build's folder (the CMake setting VESK_WINDOWS_BUILD_DIR) and its Wine prefix.
std::string windowsBuildDir();
std::string winePrefix();

// A launch of a Windows command line under Wine in the prefix, headless: {program, args...};
// the program is a path or one of Wine's own (reg, cmd).
ProcessSpec wineCommand(std::vector<std::string> argv);

// A launch of exe (a path relative to the Windows build's folder, or absolute) under Wine
// with args, headless; run it with runProcess() or Process. A missing exe fails the test
// with a hint to build the windows preset.
ProcessSpec wineProgram(const std::string& exe, std::vector<std::string> args = {});

// The Windows path of a Unix path (Wine maps / to drive Z:).
std::string windowsPath(const std::string& unixPath);

// The Unix path of the Windows user's temp folder in the prefix (%TEMP%, which Wine takes
// from the prefix's registry, not from the environment).
std::string wineTempDir();

// Makes the test CA of test_tls.h trusted by Windows programs in the prefix (added to the
// machine's "Root" store), once per test process.
void trustTestCAInWine();

}  // namespace vesk::test
