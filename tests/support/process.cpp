#include "support/process.h"

#include <gtest/gtest.h>

#include <utility>

#include "common/path.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace vesk::test {

ProcessResult runProcess(ProcessSpec spec) {
  TempDir dir;
  spec.stdoutPath = dir / "stdout";
  spec.stdoutPipe = false;
  spec.stderrPath = dir / "stderr";
  ProcessResult r;
  {
    Process p(spec);
    r.exitStatus = p.wait();
    r.inputLeft = p.unreadInput();
  }
  r.out = readFile(spec.stdoutPath);
  r.err = readFile(spec.stderrPath);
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

}  // namespace vesk::test
