#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/path.h"
#include "platform/posix/posix_file_system.h"
#include "platform/working_area_dir.h"

namespace vesk {
namespace {

Error refused(const std::string& path, std::string_view why) {
  return Error("working area " + path + ": " + std::string(why));
}

Result<void> makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return fail(posixError("mkdir", path, errno));
  PosixFileSystem fs;
  if (auto r = fs.mkdirAll(parentDir(path), 0755); !r) return fail(std::move(r.error()));
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return fail(posixError("mkdir", path, errno));
}

}  // namespace

std::string workingAreaName() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') return "vesk-updater";
  return "vesk-updater-" + std::to_string(::geteuid());
}

// The checks hold for the rest of the run: in a sticky temp folder such as /tmp nobody but
// its owner (or root) can rename or remove the folder once it is ours.
Result<void> ensurePrivateDir(const std::string& path) {
  if (auto r = makeDir(path); !r) return fail(std::move(r.error()));

  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(refused(path, "is a symbolic link"));
      if (!S_ISDIR(st.st_mode)) return fail(refused(path, "not a folder"));
    }
    return fail(posixError("open", path, err));
  }
  struct stat st {};
  Result<void> out;
  if (::fstat(fd, &st) != 0) {
    out = fail(posixError("stat", path, errno));
  } else if (st.st_uid != ::geteuid()) {
    out = fail(refused(path, "owned by another user"));
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    out = fail(posixError("chmod", path, errno));
  }
  ::close(fd);
  return out;
}

}  // namespace vesk
