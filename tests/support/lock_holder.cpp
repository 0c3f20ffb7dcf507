#include "support/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::test {

LockHolder::LockHolder(const std::string& path, LockMode mode) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return;
  }
  ProcessSpec launch;
  launch.argv = {VESK_LOCK_HOLDER};
  if (mode == LockMode::kShared) launch.argv.push_back("--shared");
  launch.argv.push_back(path);
  launch.passFds = {ready[1]};
  process_ = std::make_unique<Process>(launch);
  // Our copy of the write end goes, so the read ends when the holder ends without a word.
  ::close(ready[1]);
  std::string said;
  char buf[16];
  for (;;) {
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  holding_ = said == "locked\n";
  if (!holding_) ADD_FAILURE() << "the lock holder did not lock " << path << ": " << said;
}

}  // namespace vesk::test
