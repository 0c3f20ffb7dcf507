// A FileSystem for tests that wraps a real one and makes chosen calls fail the way the OS
// would: per operation and path, for the next N calls or while a condition holds, with the
// Windows English text and code, the same code with a Chinese text, or POSIX wording.
// Every call it sees is logged. A failing call does not reach the real file system.
// Safe to use from several threads at once.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/run_lock.h"

namespace vesk::test {

enum class FsOp {
  kStat,
  kChmod,
  kSetTimes,
  kOpenRead,
  kCreate,  // create and createNew
  kReopen,
  kOpenAppend,
  kRename,
  kRemove,
  kMkdirAll,
  kCurrentDir,
  kChangeDir,
  kExecutablePath,
  kListDir,
  kVolumeSpace,
  kRead,
  kWrite,
  kSync,
  kClose,
  kLock,        // tryLock
  kPrivateDir,  // makePrivateDir
};
// The last of FsOp, for the rules that see every kind of call.
inline constexpr FsOp kLastFsOp = FsOp::kPrivateDir;

// The operation's name as it starts an error message ("open", "rename", ...).
std::string_view opName(FsOp op);

// The reason part of an injected error and the OS code it carries.
struct Fault {
  std::string reason;
  OsDomain domain = OsDomain::kNone;
  int code = 0;
};

enum class Lang { kEnglish, kChinese };

// Windows errors as FormatMessage words them.
Fault winFileNotFound(Lang lang = Lang::kEnglish);      // 2
Fault winPathNotFound(Lang lang = Lang::kEnglish);      // 3
Fault winAccessDenied(Lang lang = Lang::kEnglish);      // 5
Fault winNotSameDevice(Lang lang = Lang::kEnglish);     // 17
Fault winSharingViolation(Lang lang = Lang::kEnglish);  // 32
Fault winLockViolation(Lang lang = Lang::kEnglish);     // 33
Fault winBadNetPath();                                  // 53
// A POSIX errno with the C library's text ("Permission denied" for EACCES).
Fault posixFault(int code);

// The error a file system reports for op on path: "op path: reason" ("rename from to: reason").
Error faultError(FsOp op, const std::string& path, const Fault& fault, const std::string& to = {});

class FaultyFileSystem final : public FileSystem {
 public:
  static constexpr int kAlways = -1;

  struct Call {
    FsOp op;
    std::string path;
    std::string to;  // rename's destination
    bool failed;     // an injected fault answered the call
    bool operator==(const Call&) const = default;
  };

  explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

  // The next `times` calls of op on path fail with fault (kAlways: every call). An empty
  // path matches every path; a rename matches on its source or its destination. File
  // operations (read, write, sync, close) match on the path the file was opened with.
  void inject(FsOp op, std::string path, Fault fault, int times = 1);
  // Calls of op on path fail with fault as long as held() answers true.
  void injectWhile(FsOp op, std::string path, Fault fault, std::function<bool()> held);
  // The next `times` calls of op on path fail with exactly this error.
  void injectError(FsOp op, std::string path, Error err, int times = 1);
  void clearFaults();
  // volumeSpace of under, or of an existing folder below it, answers space instead of the
  // real volume's (the longest such folder wins; an injected fault still comes first, and a
  // missing folder fails as the real call does). Folders are compared as text, so under is
  // spelt as the caller will spell the paths.
  void fakeVolume(std::string under, VolumeSpace space);

  std::vector<Call> calls() const;
  // Number of calls of op on path seen so far (a rename counts under its source).
  int count(FsOp op, std::string_view path) const;
  void clearCalls();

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
  std::string tempDir() override { return real_.tempDir(); }

  // Logs the call and answers the injected error if a fault matches it. Used by the files
  // this file system hands out.
  std::optional<Error> check(FsOp op, const std::string& path, const std::string& to = {});

 private:
  struct Rule {
    FsOp op;
    std::string path;
    std::optional<Fault> fault;
    std::optional<Error> error;
    int remaining;               // kAlways: no limit
    std::function<bool()> held;  // set: active while it answers true
  };

  Result<FilePtr> wrap(Result<FilePtr> opened);

  FileSystem& real_;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<std::pair<std::string, VolumeSpace>> volumes_;
  std::vector<Call> calls_;
};

}  // namespace vesk::test
