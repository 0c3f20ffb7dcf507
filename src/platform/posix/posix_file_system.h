// FileSystem over POSIX system calls.
#pragma once

#include "platform/file_system.h"

namespace vesk {

class PosixFileSystem final : public FileSystem {
 public:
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
  Result<void> makePrivateDir(const std::string& path) override;
  Result<std::string> currentDir() override;
  Result<void> changeDir(const std::string& path) override;
  Result<std::string> executablePath() override;
  std::string tempDir() override;
};

// "op path: reason" for errno code, as an OS error value.
Error posixError(std::string_view op, std::string_view path, int code);

}  // namespace vesk
