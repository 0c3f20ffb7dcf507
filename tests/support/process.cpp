#include "support/process.h"

#include <gtest/gtest.h>

#include <utility>

#include "common/path.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace vesk::test {

ProcessResult runProcess(ProcessSpec child) {
  TempDir dir;
  child.stdoutPath = dir / "stdout";
  child.stdoutPipe = false;
  child.stderrPath = dir / "stderr";
  ProcessResult r;
  {
    Process p(child);
    r.exitStatus = p.wait();
    r.inputLeft = p.unreadInput();
  }
  r.out = readFile(child.stdoutPath);
  r.err = readFile(child.stderrPath);
  return r;
}

std::string Process::readLine() {
  for (;;) {
    const std::size_t end = unreadOutput_.find('\n');
    if (end != std::string::npos) {
      std::string line = unreadOutput_.substr(0, end + 1);
      unreadOutput_.erase(0, end + 1);
      return line;
    }
    if (!readMoreOutput()) return std::exchange(unreadOutput_, {});
  }
}

std::string programBesideThisOne(const std::string& fileName) {
  auto self = osFileSystem().executablePath();
  if (!self) {
    ADD_FAILURE() << "cannot find the test program: " << self.error().message();
    return fileName;
  }
  return joinPath({parentDir(*self), fileName});
}

std::string testProgram(const std::string& built) {
#ifdef _WIN32
  return programBesideThisOne(built);
#else
  return built;
#endif
}

}  // namespace vesk::test
