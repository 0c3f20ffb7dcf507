#include "publish/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/bytes.h"
#include "platform/posix/posix_file_system.h"

namespace vesk::publish {

Result<bool> pathExists(FileSystem& fs, const std::string& path) {
  auto st = fs.stat(path);
  if (st) return true;
  if (isNotExist(st.error())) return false;
  return fail(std::move(st.error()));
}

Result<std::string> readWholeFile(FileSystem& fs, const std::string& path) {
  auto file = fs.openRead(path);
  if (!file) return fail(std::move(file.error()));
  std::string out;
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    out.append(asText(std::span(buf).first(*n)));
  }
  if (auto r = (*file)->close(); !r) return fail(std::move(r.error()));
  return out;
}

Result<void> writeFileAtomic(FileSystem& fs, const std::string& path,
                             std::span<const std::uint8_t> bytes) {
  const std::string tmp = path + ".tmp";
  auto written = [&]() -> Result<void> {
    auto file = fs.create(tmp);
    if (!file) return fail(std::move(file.error()));
    if (auto r = (*file)->write(bytes); !r) return r;
    if (auto r = (*file)->sync(); !r) return r;
    return (*file)->close();
  }();
  if (written) written = fs.rename(tmp, path);
  if (!written) (void)fs.remove(tmp);
  return written;
}

Result<void> writeFileAtomic(FileSystem& fs, const std::string& path, std::string_view text) {
  return writeFileAtomic(fs, path, asBytes(text));
}

Result<void> writeNewPrivateFile(const std::string& path, std::string_view bytes) {
  // The FileSystem seam only creates files with open permissions and truncates existing
  // ones, so the key file is made here with O_EXCL and 0600 from the start.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(posixError("open", path, errno));
  int err = 0;
  const char* op = "write";
  while (!bytes.empty() && err == 0) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
    op = "sync";
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    op = "close";
  }
  if (err != 0) {
    ::unlink(path.c_str());
    return fail(posixError(op, path, err));
  }
  return {};
}

}  // namespace vesk::publish
