// A FileSystem that passes every call to another one but reports a chosen working
// directory, so code that works relative to the working directory can be pointed at a
// test folder without changing the process's own.
#pragma once

#include <string>

#include "support/forwarding_file_system.h"

namespace vesk::test {

class WorkDirFileSystem final : public ForwardingFileSystem {
 public:
  WorkDirFileSystem(FileSystem& real, std::string cwd)
      : ForwardingFileSystem(real), cwd_(std::move(cwd)) {}

  Result<std::string> currentDir() override { return cwd_; }

 private:
  std::string cwd_;
};

}  // namespace vesk::test
