// FileSystem over the Win32 API. Paths are UTF-8 in the program and UTF-16 at the API;
// errors read "op path: reason" with the system's text and carry the Windows code.
//
// Permission bits are made up from the read-only attribute, the one Windows has: a
// read-only file reports 0444, any other file 0666 (folders add 0111), and chmod sets
// or clears the read-only attribute by the owner-write bit (0200) alone.
#pragma once

#include "platform/file_system.h"

namespace vesk {

class WindowsFileSystem final : public FileSystem {
 public:
  Result<FileInfo> stat(const std::string& path) override;
  Result<void> chmod(const std::string& path, std::uint32_t mode) override;
  Result<void> setTimes(const std::string& path, FileTime atime, FileTime mtime) override;
  // Files are opened sharing read, write and delete with other openers, so the updater
  // itself never locks out the game or another program.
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
  Result<void> makePrivateDir(const std::string& path) override;
  Result<std::string> currentDir() override;
  Result<void> changeDir(const std::string& path) override;
  Result<std::string> executablePath() override;
  // GetTempPathW without its trailing "\" (a drive root keeps it); empty if the system
  // cannot tell.
  std::string tempDir() override;
};

}  // namespace vesk
