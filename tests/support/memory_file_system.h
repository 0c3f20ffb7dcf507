// A FileSystem held in memory, for the suites above the platform layer: a game folder, a
// working area and an executable without a real disk, and without changing the process's
// working directory. It keeps the whole FileSystem contract with POSIX wording and codes
// ("open /game/a.pak: No such file or directory", ENOENT), folders, symbolic links (made by
// symlink), permission bits, times, a working directory of its own, one volume whose room a
// test sets, and file locks as flock keeps them: on the file, not its name, and between
// every two FileLocks taken through this object, so two runs on it are two processes to
// each other. Faults come from FaultyFileSystem wrapped around it.
// Safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/run_lock.h"

namespace vesk::test {

class MemoryFileSystem final : public FileSystem {
 public:
  // The bytes of one file, shared by its open handles, and who holds its lock.
  struct Content {
    std::mutex mu;
    std::string bytes;
    int sharedHolders = 0;
    bool exclusiveHeld = false;
  };

  // The folders "/", tempDir (/tmp) and the executable's (/opt/game) exist; the executable
  // itself (/opt/game/vesk-updater) is an empty file; the working directory is "/".
  MemoryFileSystem();

  // A symbolic link at path to target (followed as a path; relative to the link's folder
  // when relative). Fails as create fails when anything exists at path.
  Result<void> symlink(const std::string& target, const std::string& path);
  // What volumeSpace answers from now on for every folder.
  void setAvailable(std::uint64_t bytes);
  void setExecutablePath(std::string path);
  // For setting up and checking a test: writes bytes as the whole file at path, its folders
  // made first; reads a whole file.
  Result<void> put(const std::string& path, std::string_view bytes);
  Result<std::string> get(const std::string& path);
  // Whether anything is at path, a link not followed.
  bool exists(const std::string& path);
  // Every entry below the folder at root (files, folders, links), relative to it, sorted.
  std::vector<std::string> below(const std::string& root);
  // Removes path with everything below it; nothing there is success.
  void removeAll(const std::string& path);

  Result<FileInfo> stat(const std::string& path) override;
  Result<void> chmod(const std::string& path, std::uint32_t mode) override;
  Result<void> setTimes(const std::string& path, FileTime atime, FileTime mtime) override;
  Result<FilePtr> openRead(const std::string& path) override;
  Result<FilePtr> create(const std::string& path) override;
  Result<FilePtr> reopen(const std::string& path) override;
  Result<FilePtr> openAppend(const std::string& path) override;
  Result<FilePtr> createNew(const std::string& path, std::uint32_t mode) override;
  Result<void> rename(const std::string& from, const std::string& to) override;
  Result<void> remove(const std::string& path) override;
  Result<void> mkdirAll(const std::string& path, std::uint32_t mode) override;
  Result<std::vector<DirEntry>> listDir(const std::string& path) override;
  Result<VolumeSpace> volumeSpace(const std::string& path) override;
  Result<std::optional<FileLock>> tryLock(const std::string& path, LockMode mode) override;
  // Every folder here is this user's: only a link, something else than a folder, or a
  // folder open to others is found.
  Result<void> makePrivateDir(const std::string& path) override;
  Result<std::string> currentDir() override;
  Result<void> changeDir(const std::string& path) override;
  Result<std::string> executablePath() override;
  std::string tempDir() override;

 private:
  enum class Kind { kFile, kDir, kLink };
  struct Node {
    Kind kind = Kind::kFile;
    std::uint32_t mode = 0644;
    FileTime atime{};
    FileTime mtime{};
    std::shared_ptr<Content> content;  // files
    std::string target;                // links
  };
  enum class Access { kRead, kWrite, kReadWrite, kAppend };

  // The absolute, cleaned form of path. Called with mu_ held.
  std::string absolute(std::string_view path) const;
  // path with every link on the way followed (the last one too when followLast). Nothing
  // found is no error here: the caller looks up the result.
  Result<std::string> resolve(const std::string& path, bool followLast) const;
  // The node at a resolved path; null when there is none. Sets err to the errno that a
  // missing node or a file on the way gives.
  const Node* find(const std::string& resolved, int* err) const;
  Node* find(const std::string& resolved, int* err);
  // 0 when the folder that would hold resolved exists, else the errno to report.
  int parentError(const std::string& resolved) const;
  Result<FilePtr> open(const std::string& path, Access access, bool create, bool truncate,
                       bool exclusive, std::uint32_t mode);

  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_;  // by absolute, cleaned path
  std::string cwd_;
  std::string exe_;
  std::uint64_t available_ = std::uint64_t{64} << 30;
};

// A folder of a MemoryFileSystem, named as TempDir names its own.
struct MemoryFolder {
  std::string dir;
  const std::string& path() const { return dir; }
  std::string operator/(const std::string& rel) const { return dir + "/" + rel; }
};

}  // namespace vesk::test
