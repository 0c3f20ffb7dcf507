#include "support/lock_holder.h"

#include <gtest/gtest.h>

namespace vesk::test {

LockHolder::LockHolder(const std::string& path, LockMode mode) {
  ProcessSpec launch;
  launch.argv = {testProgram(VESK_LOCK_HOLDER)};
  if (mode == LockMode::kShared) launch.argv.push_back("--shared");
  launch.argv.push_back(path);
  // Its word comes through a pipe, which also ends when the holder ends without a word.
  launch.stdoutPipe = true;
  process_ = std::make_unique<Process>(launch);
  const std::string said = process_->readLine();
  holding_ = said == "locked\n";
  if (!holding_) {
    // Its status tells why (3: someone else holds the lock, 2: it cannot be locked).
    ADD_FAILURE() << "the lock holder did not lock " << path << ": said \"" << said << "\", status "
                  << process_->stop();
  }
}

}  // namespace vesk::test
