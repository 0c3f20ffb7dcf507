#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/path.h"
#include "platform/run_lock.h"
#include "platform/working_area_dir.h"
#include "platform/windows/win_text.h"
#include "platform/windows/win_time.h"

namespace vesk {
namespace {

// Our own opens never lock anybody out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Every right of GENERIC_WRITE but FILE_WRITE_DATA: without it each write goes to the end
// of the file, and the handle may still be flushed.
constexpr DWORD kAppendAccess = FILE_GENERIC_WRITE & ~static_cast<DWORD>(FILE_WRITE_DATA);
// Largest amount handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxIo = 1u << 30;

Error lastError(std::string_view op, std::string_view path) {
  return win::osError(op, path, GetLastError());
}

bool isDirectory(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsFile() override { (void)close(); }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxIo));
    if (!ReadFile(h_, buf.data(), want, &got, nullptr)) return fail(lastError("read", path_));
    return static_cast<std::size_t>(got);
  }

  Result<void> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      DWORD put = 0;
      const auto want = static_cast<DWORD>(std::min(data.size(), kMaxIo));
      if (!WriteFile(h_, data.data(), want, &put, nullptr)) return fail(lastError("write", path_));
      data = data.subspan(put);
    }
    return {};
  }

  // On a handle opened without FILE_FLAG_OVERLAPPED, an OVERLAPPED with an offset makes
  // the call positional and still synchronous.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    OVERLAPPED at = at_(offset);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxIo));
    if (!ReadFile(h_, buf.data(), want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
      return fail(lastError("read", path_));
    }
    return static_cast<std::size_t>(got);
  }

  Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      OVERLAPPED at = at_(offset);
      DWORD put = 0;
      const auto want = static_cast<DWORD>(std::min(data.size(), kMaxIo));
      if (!WriteFile(h_, data.data(), want, &put, &at)) return fail(lastError("write", path_));
      data = data.subspan(put);
      offset += put;
    }
    return {};
  }

  Result<void> sync() override {
    if (!FlushFileBuffers(h_)) return fail(lastError("sync", path_));
    return {};
  }

  Result<void> close() override {
    if (h_ == INVALID_HANDLE_VALUE) return {};
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return fail(lastError("close", path_));
    return {};
  }

  const std::string& path() const override { return path_; }

 private:
  static OVERLAPPED at_(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
  }

  HANDLE h_;
  std::string path_;
};

Result<FilePtr> openFile(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(win::widen(path).c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return std::make_unique<WindowsFile>(h, path);
}

}  // namespace

Result<FileInfo> WindowsFileSystem::stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win::widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return fail(lastError("stat", path));
  }
  FileInfo info;
  info.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (info.isDir) info.mode |= 0111;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.mtime = win::fromFiletime(data.ftLastWriteTime);
  info.atime = win::fromFiletime(data.ftLastAccessTime);
  return info;
}

Result<void> WindowsFileSystem::chmod(const std::string& path, std::uint32_t mode) {
  const std::wstring wpath = win::widen(path);
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(lastError("chmod", path));
  DWORD wanted = (mode & 0200) != 0 ? attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                    : attrs | FILE_ATTRIBUTE_READONLY;
  if (wanted == attrs) return {};
  // No attribute left at all is spelt FILE_ATTRIBUTE_NORMAL.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(wpath.c_str(), wanted)) return fail(lastError("chmod", path));
  return {};
}

Result<void> WindowsFileSystem::setTimes(const std::string& path, FileTime atime, FileTime mtime) {
  // Backup semantics let the handle name a folder too.
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("chtimes", path));
  const FILETIME a = win::toFiletime(atime);
  const FILETIME m = win::toFiletime(mtime);
  const bool ok = SetFileTime(h, nullptr, &a, &m) != 0;
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return fail(win::osError("chtimes", path, err));
  return {};
}

Result<FilePtr> WindowsFileSystem::openRead(const std::string& path) {
  return openFile(path, GENERIC_READ, OPEN_EXISTING);
}

Result<FilePtr> WindowsFileSystem::create(const std::string& path) {
  return openFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

Result<FilePtr> WindowsFileSystem::reopen(const std::string& path) {
  return openFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}

Result<FilePtr> WindowsFileSystem::openAppend(const std::string& path) {
  return openFile(path, kAppendAccess, OPEN_ALWAYS);
}

Result<FilePtr> WindowsFileSystem::createNew(const std::string& path, std::uint32_t mode) {
  // CREATE_NEW fails on any name that exists; the reparse-point flag keeps a link at path
  // from being followed.
  const DWORD attrs = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         CREATE_NEW, attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return std::make_unique<WindowsFile>(h, path);
}

Result<void> WindowsFileSystem::rename(const std::string& from, const std::string& to) {
  // No MOVEFILE_COPY_ALLOWED: between volumes this fails (code 17) and the caller decides.
  if (!MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(lastError("rename", from + " " + to));
  }
  return {};
}

Result<void> WindowsFileSystem::remove(const std::string& path) {
  const std::wstring wpath = win::widen(path);
  if (DeleteFileW(wpath.c_str())) return {};
  DWORD err = GetLastError();
  // DeleteFileW refuses folders with access denied; a folder goes by RemoveDirectoryW, and
  // its reason (not empty, say) is the one worth reporting.
  if (err == ERROR_ACCESS_DENIED && isDirectory(wpath)) {
    if (RemoveDirectoryW(wpath.c_str())) return {};
    err = GetLastError();
  }
  return fail(win::osError("remove", path, err));
}

// Windows has no permission bits for folders: mode is not used.
Result<void> WindowsFileSystem::mkdirAll(const std::string& path, std::uint32_t mode) {
  const std::wstring wpath = win::widen(path);
  if (isDirectory(wpath)) return {};
  const std::string parent = parentDir(path);
  if (parent != path && parent != ".") {
    if (auto r = mkdirAll(parent, mode); !r) return fail(std::move(r.error()));
  }
  if (CreateDirectoryW(wpath.c_str(), nullptr)) return {};
  const DWORD err = GetLastError();
  // Another thread or process may have made it meanwhile.
  if (isDirectory(wpath)) return {};
  return fail(win::osError("mkdir", path, err));
}

Result<std::vector<DirEntry>> WindowsFileSystem::listDir(const std::string& path) {
  std::wstring pattern = win::widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  std::vector<DirEntry> out;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A drive's root has no "." or "..": an empty one has nothing to find at all.
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(win::widen(path))) return out;
    return fail(win::osError("readdir", path, err));
  }
  DWORD err = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      // Symbolic links and junctions stand for another name; other reparse points (cloud
      // placeholders, deduplicated files) are the files and folders they look like.
      const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        IsReparseTagNameSurrogate(data.dwReserved0);
      const bool dir = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      out.push_back(DirEntry{win::narrow(name), dir, link});
    }
    if (!FindNextFileW(h, &data)) {
      err = GetLastError();
      break;
    }
  }
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return fail(win::osError("readdir", path, err));
  return out;
}

// The volume's serial number tells volumes apart: the 64-bit one of FileIdInfo where the
// file system has it (NTFS, ReFS; Wine gives the Unix device number there), else the 32-bit
// one of GetFileInformationByHandle. Two volumes that share a serial count as one, which
// only ever adds their needs together. The room is GetDiskFreeSpaceExW's bytes available to
// the caller, so disk quotas are counted.
Result<VolumeSpace> WindowsFileSystem::volumeSpace(const std::string& path) {
  const std::wstring wpath = win::widen(path);
  // Backup semantics let the handle name a folder.
  HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("statfs", path));
  VolumeSpace out;
  FILE_ID_INFO id{};
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = false;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    out.volume = id.VolumeSerialNumber;
    known = true;
  } else if (GetFileInformationByHandle(h, &info)) {
    out.volume = info.dwVolumeSerialNumber;
    known = true;
  }
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!known) return fail(win::osError("statfs", path, err));
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wpath.c_str(), &available, nullptr, nullptr)) {
    return fail(lastError("statfs", path));
  }
  out.available = available.QuadPart;
  return out;
}

Result<std::string> WindowsFileSystem::currentDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return fail(lastError("getwd", ""));
    // Too small a buffer: n is the size needed, its NUL included.
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

Result<void> WindowsFileSystem::changeDir(const std::string& path) {
  if (!SetCurrentDirectoryW(win::widen(path).c_str())) return fail(lastError("chdir", path));
  return {};
}

Result<std::string> WindowsFileSystem::executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(lastError("GetModuleFileName", ""));
    // A full buffer means the name was cut short.
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string WindowsFileSystem::tempDir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    // Too small a buffer: n is the size needed, its NUL included.
    if (n > buf.size()) {
      buf.resize(n);
      continue;
    }
    buf.resize(n);
    break;
  }
  const bool driveRoot = buf.size() == 3 && buf[1] == L':';
  while (buf.size() > 1 && !driveRoot && (buf.back() == L'\\' || buf.back() == L'/')) {
    buf.pop_back();
  }
  return win::narrow(buf);
}

Result<std::optional<FileLock>> WindowsFileSystem::tryLock(const std::string& path, LockMode mode) {
  return FileLock::tryLock(path, mode);
}

Result<void> WindowsFileSystem::makePrivateDir(const std::string& path) {
  return ensurePrivateDir(path);
}

FileSystem& osFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace vesk
