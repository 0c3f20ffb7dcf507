#include "support/process.h"

#include <gtest/gtest.h>

#include "common/path.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace vesk::test {

ProcessResult runProcess(ProcessSpec spec) {
  TempDir dir;
  spec.stdoutPath = dir / "stdout";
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

std::string programBesideThisOne(const std::string& fileName) {
  auto self = osFileSystem().executablePath();
  if (!self) {
    ADD_FAILURE() << "cannot find the test program: " << self.error().message();
    return fileName;
  }
  return joinPath({parentDir(*self), fileName});
}

}  // namespace vesk::test
