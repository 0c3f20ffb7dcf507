// The file-system seam: every file operation of the updater goes through FileSystem, so
// tests can swap in a fault-injecting wrapper and the Windows build its Win32 calls.
//
// Errors are Error::os values whose message reads "op path: reason" (a rename names both
// paths: "rename old new: reason"), the reason being the OS's own text for the code. The op
// is the system call's name, not the method's: stat, chmod, chtimes (setTimes), open (every
// opening call), rename, remove, mkdir (mkdirAll), readdir (listDir), statfs (volumeSpace),
// getwd (currentDir), chdir (changeDir), readlink (executablePath; GetModuleFileName on
// Windows), lock (tryLock), and read, write, sync and close on a File. Tests and logs read
// these names.
// Implementations are safe to call from several threads at once on different paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vesk {

using FileTime = std::chrono::system_clock::time_point;

// Defined in platform/run_lock.h, which the callers of tryLock include; only declared here,
// so the many files that only read and write take in none of the lock's types.
class FileLock;
enum class LockMode;

struct FileInfo {
  bool isDir = false;
  std::uint32_t mode = 0;  // permission bits; on Windows owner write (0200) <=> not read-only
  std::uint64_t size = 0;
  FileTime mtime{};  // last write
  FileTime atime{};  // last access
};

// The volume that holds a path, as far as room goes.
struct VolumeSpace {
  // Equal for two paths on one volume, unequal for two volumes that the system tells apart.
  // Meaningful only within one run and one file system object.
  std::uint64_t volume = 0;
  // The bytes this user may still write there (quotas and reserved blocks left out).
  std::uint64_t available = 0;
};

// One entry of a folder, as the folder itself holds it: a link is reported as a link
// (isLink) and never as a folder, whatever it points to.
struct DirEntry {
  std::string name;  // without the folder's path
  bool isDir = false;
  bool isLink = false;  // a symbolic link; on Windows also a junction or other name surrogate
  bool operator==(const DirEntry&) const = default;
};

// An open file. Closing twice is harmless; a file still open when destroyed is closed
// and the close error dropped.
class File {
 public:
  virtual ~File() = default;
  // Reads up to buf.size() bytes; 0 means end of file.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  // Writes all of data.
  virtual Result<void> write(std::span<const std::uint8_t> data) = 0;
  // Reads up to buf.size() bytes at offset; 0 means offset is at or past the end.
  virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) = 0;
  // Writes all of data at offset, growing the file as needed (a gap reads as zeros).
  // Several threads may write disjoint ranges of one file at once. The positional calls
  // leave the position of read and write unspecified: a file is used one way or the other.
  virtual Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  // Asks the system to put the file's data on the disk.
  virtual Result<void> sync() = 0;
  virtual Result<void> close() = 0;
  virtual const std::string& path() const = 0;
};

using FilePtr = std::unique_ptr<File>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Status of path, following links.
  virtual Result<FileInfo> stat(const std::string& path) = 0;
  // Sets the permission bits; on Windows only owner write matters (it clears read-only).
  virtual Result<void> chmod(const std::string& path, std::uint32_t mode) = 0;
  virtual Result<void> setTimes(const std::string& path, FileTime atime, FileTime mtime) = 0;

  virtual Result<FilePtr> openRead(const std::string& path) = 0;
  // Read and write, created if missing, truncated if present, permission bits 0666. Meant
  // for temporary files: on POSIX a symbolic link at path is not followed, and anything but
  // a regular file of this user's is refused untouched.
  virtual Result<FilePtr> create(const std::string& path) = 0;
  // Read and write an existing file, nothing truncated: a file that create made, opened
  // again. Refuses what create refuses, and a missing file.
  virtual Result<FilePtr> reopen(const std::string& path) = 0;
  // Write only, appending, created if missing with permission bits 0644.
  virtual Result<FilePtr> openAppend(const std::string& path) = 0;
  // Read and write, a new file with permission bits mode (umask applied; on Windows only
  // owner write matters, as for chmod). Fails if anything exists at path, a link included,
  // which is never followed: "open path: ..." with the OS's "exists" code. For files that
  // must never be readable by others, not even for a moment, nor replace anything.
  virtual Result<FilePtr> createNew(const std::string& path, std::uint32_t mode) = 0;

  // Replaces an existing destination; fails across volumes instead of copying.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Removes a file, or an empty folder.
  virtual Result<void> remove(const std::string& path) = 0;
  // Creates path and its missing parents; an existing folder is success.
  virtual Result<void> mkdirAll(const std::string& path, std::uint32_t mode) = 0;
  // The entries of the folder at path, "." and ".." left out, in no set order. A link at
  // path itself is followed; the links among its entries are not. Fails as "readdir path:
  // reason".
  virtual Result<std::vector<DirEntry>> listDir(const std::string& path) = 0;

  // The volume that holds the existing folder at path, a link followed. Fails as "statfs
  // path: reason".
  virtual Result<VolumeSpace> volumeSpace(const std::string& path) = 0;

  // Takes the lock on the file at path in mode, without waiting, as FileLock::tryLock says,
  // against the holders this file system knows: for the platform's, every process's locks.
  virtual Result<std::optional<FileLock>> tryLock(const std::string& path, LockMode mode) = 0;
  // Makes path, the working area's root, and checks it as ensurePrivateDir
  // (platform/working_area_dir.h) says, with its errors.
  virtual Result<void> makePrivateDir(const std::string& path) = 0;

  virtual Result<std::string> currentDir() = 0;
  virtual Result<void> changeDir(const std::string& path) = 0;
  virtual Result<std::string> executablePath() = 0;
  // The OS temp folder (TMPDIR or /tmp on POSIX, GetTempPathW on Windows).
  virtual std::string tempDir() = 0;
};

// True when err says the file, or a folder on its path, does not exist: its kind is
// kNotFound (ENOENT/ENOTDIR on POSIX; codes 2, 3 and 53 on Windows).
bool isNotExist(const Error& err);

// Creates a folder with its missing parents, permission bits 0755.
Result<void> ensureDir(FileSystem& fs, const std::string& path);

// The platform's own file system, created once.
FileSystem& osFileSystem();

}  // namespace vesk
