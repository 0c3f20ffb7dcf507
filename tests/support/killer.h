// A process killed at a chosen moment, for crash tests: wrapped around a FaultyFileSystem,
// it lets the first `alive` operations through, and from the next call on every call of
// every kind fails and none reaches the disk.
#pragma once

#include <cerrno>
#include <memory>

#include "support/faulty_file_system.h"

namespace vesk::test {

class Killer {
 public:
  // Its rules must be fs's first, so every call is counted exactly once (FaultyFileSystem
  // asks the rules of the call's kind in order and stops at the first that answers).
  Killer(FaultyFileSystem& fs, long alive) : state_(std::make_shared<State>(State{alive, 0})) {
    for (int op = 0; op <= static_cast<int>(FsOp::kClose); ++op) {
      fs.injectWhile(static_cast<FsOp>(op), "", posixFault(EIO),
                     [s = state_] { return ++s->seen > s->alive; });
    }
  }
  // Operations seen, the failed ones included.
  long seen() const { return state_->seen; }
  bool killed() const { return state_->seen > state_->alive; }

 private:
  struct State {
    long alive;
    long seen;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vesk::test
