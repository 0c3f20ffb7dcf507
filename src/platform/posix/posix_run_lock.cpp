#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/posix/posix_file_system.h"
#include "platform/run_lock.h"

namespace vesk {
namespace {

class FlockHold final : public LockHold {
 public:
  FlockHold(int fd, std::string path, LockMode mode)
      : fd_(fd), path_(std::move(path)), mode_(mode) {}
  FlockHold(const FlockHold&) = delete;
  FlockHold& operator=(const FlockHold&) = delete;
  // Closing the descriptor drops the flock; nothing useful can be done if close fails.
  ~FlockHold() override { (void)::close(fd_); }

  // A failed conversion has dropped the shared lock already; the FileLock then closes the
  // descriptor, which makes that plain to see.
  Result<bool> makeExclusive() override {
    if (mode_ == LockMode::kExclusive) return true;
    int r;
    do {
      r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      mode_ = LockMode::kExclusive;
      return true;
    }
    if (errno == EWOULDBLOCK) return false;
    return fail(posixError("lock", path_, errno));
  }

 private:
  int fd_;
  std::string path_;  // for error messages
  LockMode mode_;
};

}  // namespace

Result<std::optional<FileLock>> FileLock::tryLock(const std::string& path, LockMode mode) {
  // Read-only is enough for flock, so users who may not write the file can still share it.
  // O_NONBLOCK keeps a FIFO planted at path from hanging the open.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(posixError("lock", path, errno));
  auto hold = std::make_unique<FlockHold>(fd, path, mode);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(posixError("lock", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::os("lock " + path + ": not a regular file", OsDomain::kPosix, EINVAL));
  }
  int r;
  do {
    r = ::flock(fd, (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return std::optional<FileLock>(FileLock(std::move(hold)));
  if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
  return fail(posixError("lock", path, errno));
}

}  // namespace vesk
