// A FileSystem that passes every call to another one: the base of test file systems that
// change one or two calls and leave the rest to the real one.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/run_lock.h"

namespace vesk::test {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& real) : real_(real) {}

  Result<FileInfo> stat(const std::string& p) override { return real_.stat(p); }
  Result<void> chmod(const std::string& p, std::uint32_t m) override { return real_.chmod(p, m); }
  Result<void> setTimes(const std::string& p, FileTime a, FileTime m) override {
    return real_.setTimes(p, a, m);
  }
  Result<FilePtr> openRead(const std::string& p) override { return real_.openRead(p); }
  Result<FilePtr> create(const std::string& p) override { return real_.create(p); }
  Result<FilePtr> reopen(const std::string& p) override { return real_.reopen(p); }
  Result<FilePtr> openAppend(const std::string& p) override { return real_.openAppend(p); }
  Result<FilePtr> createNew(const std::string& p, std::uint32_t m) override {
    return real_.createNew(p, m);
  }
  Result<void> rename(const std::string& f, const std::string& t) override {
    return real_.rename(f, t);
  }
  Result<void> remove(const std::string& p) override { return real_.remove(p); }
  Result<void> mkdirAll(const std::string& p, std::uint32_t m) override {
    return real_.mkdirAll(p, m);
  }
  Result<std::vector<DirEntry>> listDir(const std::string& p) override { return real_.listDir(p); }
  Result<VolumeSpace> volumeSpace(const std::string& p) override { return real_.volumeSpace(p); }
  Result<std::optional<FileLock>> tryLock(const std::string& p, LockMode m) override {
    return real_.tryLock(p, m);
  }
  Result<void> makePrivateDir(const std::string& p) override { return real_.makePrivateDir(p); }
  Result<std::string> currentDir() override { return real_.currentDir(); }
  Result<void> changeDir(const std::string& p) override { return real_.changeDir(p); }
  Result<std::string> executablePath() override { return real_.executablePath(); }
  std::string tempDir() override { return real_.tempDir(); }

 protected:
  FileSystem& real() { return real_; }

 private:
  FileSystem& real_;
};

}  // namespace vesk::test
