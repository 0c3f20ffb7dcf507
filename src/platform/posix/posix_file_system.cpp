#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/path.h"
#include "platform/run_lock.h"
#include "platform/working_area_dir.h"

namespace vesk {

Error posixError(std::string_view op, std::string_view path, int code) {
  const char* reason = strerrordesc_np(code);
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += reason != nullptr ? reason : ("errno " + std::to_string(code));
  return Error::os(std::move(msg), OsDomain::kPosix, code);
}

namespace {

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { (void)close(); }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(posixError("read", path_, errno));
    }
  }

  Result<void> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(posixError("write", path_, errno));
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(posixError("read", path_, errno));
    }
  }

  Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(posixError("write", path_, errno));
      }
      data = data.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  Result<void> sync() override {
    if (::fsync(fd_) != 0) return fail(posixError("sync", path_, errno));
    return {};
  }

  Result<void> close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(posixError("close", path_, errno));
    return {};
  }

  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

Result<FilePtr> openFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(posixError("open", path, errno));
  return std::make_unique<PosixFile>(fd, path);
}

FileTime fromTimespec(const timespec& ts) {
  auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(d));
}

timespec toTimespec(FileTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    ts.tv_sec -= 1;
  }
  return ts;
}

}  // namespace

Result<FileInfo> PosixFileSystem::stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(posixError("stat", path, errno));
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = fromTimespec(st.st_mtim);
  info.atime = fromTimespec(st.st_atim);
  return info;
}

Result<void> PosixFileSystem::chmod(const std::string& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    return fail(posixError("chmod", path, errno));
  }
  return {};
}

Result<void> PosixFileSystem::setTimes(const std::string& path, FileTime atime, FileTime mtime) {
  timespec ts[2] = {toTimespec(atime), toTimespec(mtime)};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) {
    return fail(posixError("chtimes", path, errno));
  }
  return {};
}

Result<FilePtr> PosixFileSystem::openRead(const std::string& path) {
  return openFile(path, O_RDONLY, 0);
}

// Temporary files live in folders that others might reach, so what stands at path is
// never followed or emptied unless it is a regular file of our own: a link planted there
// must not make us overwrite its target, nor a FIFO hang the open. The truncation comes
// after those checks, on the open descriptor.
namespace {

// A regular file of this user's, opened read and write without following a link at path.
Result<FilePtr> openOwnRegular(const std::string& path, bool create) {
  int fd;
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) {
      return fail(Error::os("open " + path + ": is a symbolic link", OsDomain::kPosix, ELOOP));
    }
    return fail(posixError("open", path, errno));
  }
  auto file = std::make_unique<PosixFile>(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(posixError("open", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(Error::os("open " + path + ": not a regular file", OsDomain::kPosix, EINVAL));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(Error::os("open " + path + ": owned by another user", OsDomain::kPosix, EPERM));
  }
  if (create && ::ftruncate(fd, 0) != 0) return fail(posixError("open", path, errno));
  // Writes block as usual from here on.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return fail(posixError("open", path, errno));
  }
  return file;
}

}  // namespace

Result<FilePtr> PosixFileSystem::create(const std::string& path) {
  return openOwnRegular(path, true);
}

Result<FilePtr> PosixFileSystem::reopen(const std::string& path) {
  return openOwnRegular(path, false);
}

Result<FilePtr> PosixFileSystem::openAppend(const std::string& path) {
  return openFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
}

Result<FilePtr> PosixFileSystem::createNew(const std::string& path, std::uint32_t mode) {
  return openFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode));
}

Result<void> PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(posixError("rename", from + " " + to, errno));
  }
  return {};
}

Result<void> PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int unlinkErr = errno;
  if (unlinkErr == EISDIR || unlinkErr == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    // ENOTDIR from rmdir means it was a file after all: report the unlink's reason.
    if (errno != ENOTDIR) unlinkErr = errno;
  }
  return fail(posixError("remove", path, unlinkErr));
}

Result<void> PosixFileSystem::mkdirAll(const std::string& path, std::uint32_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(posixError("mkdir", path, ENOTDIR));
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = mkdirAll(parent, mode); !r) return fail(std::move(r.error()));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another thread or process may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(posixError("mkdir", path, err));
  }
  return {};
}

Result<std::vector<DirEntry>> PosixFileSystem::listDir(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(posixError("readdir", path, errno));
  // The stream owns fd from here on; closedir closes it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(posixError("readdir", path, err));
  }
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems leave the type to be asked for; asked without following a link.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    out.push_back(DirEntry{std::string(name), type == DT_DIR, type == DT_LNK});
  }
  ::closedir(dir);
  if (err != 0) return fail(posixError("readdir", path, err));
  return out;
}

// The device number tells volumes apart; statvfs's f_fsid does not on every file system
// (tmpfs reports 0). Room is counted in f_bavail, the blocks left to an unprivileged user.
Result<VolumeSpace> PosixFileSystem::volumeSpace(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(posixError("statfs", path, errno));
  struct statvfs vfs {};
  int r;
  do {
    r = ::statvfs(path.c_str(), &vfs);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail(posixError("statfs", path, errno));
  VolumeSpace out;
  out.volume = static_cast<std::uint64_t>(st.st_dev);
  out.available =
      static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  return out;
}

Result<std::string> PosixFileSystem::currentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return fail(posixError("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
}

Result<void> PosixFileSystem::changeDir(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return fail(posixError("chdir", path, errno));
  return {};
}

Result<std::string> PosixFileSystem::executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(posixError("readlink", "/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string PosixFileSystem::tempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/tmp";
}

Result<std::optional<FileLock>> PosixFileSystem::tryLock(const std::string& path, LockMode mode) {
  return FileLock::tryLock(path, mode);
}

Result<void> PosixFileSystem::makePrivateDir(const std::string& path) {
  return ensurePrivateDir(path);
}

FileSystem& osFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace vesk
