#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/posix_file_system.h"
#include "platform/run_lock.h"

namespace vesk {

void FileLock::release() {
  if (handle_ == kNone) return;
  // Closing the descriptor drops the flock; nothing useful can be done if close fails.
  (void)::close(static_cast<int>(std::exchange(handle_, kNone)));
}

Result<std::optional<FileLock>> FileLock::tryLock(const std::string& path, LockMode mode) {
  // Read-only is enough for flock, so users who may not write the file can still share it.
  // O_NONBLOCK keeps a FIFO planted at path from hanging the open.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(posixError("lock", path, errno));
  FileLock lock(fd, path, mode);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(posixError("lock", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::os("lock " + path + ": not a regular file", OsDomain::kPosix, EINVAL));
  }
  int r;
  do {
    r = ::flock(fd, (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return std::optional<FileLock>(std::move(lock));
  if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
  return fail(posixError("lock", path, errno));
}

Result<bool> FileLock::tryMakeExclusive() {
  if (handle_ == kNone) return false;
  if (mode_ == LockMode::kExclusive) return true;
  int r;
  do {
    r = ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    mode_ = LockMode::kExclusive;
    return true;
  }
  const int code = errno;
  // The conversion has dropped the shared lock already; closing makes that plain to see.
  release();
  if (code == EWOULDBLOCK) return false;
  return fail(posixError("lock", path_, code));
}

}  // namespace vesk
