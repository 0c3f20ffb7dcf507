/*
 * Builds ProcessSpec launches that run Windows programs through the wine-run script in one prefix
 * under the Windows build folder, and translates paths between the two sides. wineProgram()
 * resolves an executable and hands it to wineCommand(), which puts the script and the prefix in
 * front of the arguments.
 */
#include "support/wine.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace vesk::test {

std::string windowsBuildDir() {
  return VESK_WINDOWS_BUILD_DIR;
}

std::string winePrefix() {
  return windowsBuildDir() + "/wineprefix";
}

ProcessSpec wineCommand(std::vector<std::string> argv) {
  ProcessSpec child;
  child.argv = {std::string(VESK_SOURCE_DIR) + "/tests/windows/wine-run", winePrefix()};
  child.argv.insert(child.argv.end(), argv.begin(), argv.end());
  return child;
}

ProcessSpec wineProgram(const std::string& exe, std::vector<std::string> args) {
  const std::string path = exe.starts_with("/") ? exe : windowsBuildDir() + "/" + exe;
  // EXPECT rather than ASSERT, which cannot be used in a function returning a value: the test is
  // marked failed, yet the launch is still built and returned.
  EXPECT_TRUE(exists(path)) << path
                            << " is missing: build the Windows programs first "
                               "(cmake --preset windows && cmake --build --preset windows)";
  args.insert(args.begin(), path);
  return wineCommand(std::move(args));
}

std::string windowsPath(const std::string& unixPath) {
  std::string out = "Z:";
  // Made absolute first, so the result starts at the drive's root: /tmp/a becomes Z:\tmp\a.
  for (char c : std::filesystem::absolute(unixPath).string()) out += c == '/' ? '\\' : c;
  return out;
}

std::string wineTempDir() {
  // Wine names the profile folder after the Unix user.
  const passwd* pw = ::getpwuid(::getuid());
  const std::string user = pw != nullptr ? pw->pw_name : "root";
  return winePrefix() + "/drive_c/users/" + user + "/Temp";
}

void trustTestCAInWine() {
  static std::once_flag once;
  // A failed ASSERT only returns from the lambda, so the call counts as done and later callers do
  // not repeat it.
  std::call_once(once, [] {
    ProcessResult r =
        runProcess(wineProgram("tests/windows/trust_root.exe", {windowsPath(testTls().caCert)}));
    ASSERT_EQ(r.exitStatus, 0) << "trust_root: " << r.out << r.err;
  });
}

}  // namespace vesk::test
