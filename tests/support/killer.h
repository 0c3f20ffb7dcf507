// A process killed at a chosen moment, as a file system sees it: after the first `alive`
// operations of a FaultyFileSystem, every call of every kind fails (EIO) and none reaches the
// disk. The kill point is picked by counting operations, so a test can stop a run at each
// of its steps in turn, or at the one step it needs, without any timing.
#pragma once

#include <cerrno>
#include <memory>

#include "support/faulty_file_system.h"

namespace vesk::test {

class Killer {
 public:
  // Its rules are added first, so every call is counted exactly once (FaultyFileSystem asks
  // the rules of the call's kind in order and stops at the first that answers): make it
  // before injecting any other fault into fs.
  Killer(FaultyFileSystem& fs, long alive) : state_(std::make_shared<State>(State{alive, 0})) {
    for (int op = 0; op <= static_cast<int>(kLastFsOp); ++op) {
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
