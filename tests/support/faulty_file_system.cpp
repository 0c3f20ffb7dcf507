#include "support/faulty_file_system.h"

#include <cstring>
#include <utility>

#include "common/path.h"

namespace vesk::test {

std::string_view opName(FsOp op) {
  switch (op) {
    case FsOp::kStat:
      return "stat";
    case FsOp::kChmod:
      return "chmod";
    case FsOp::kSetTimes:
      return "chtimes";
    case FsOp::kOpenRead:
    case FsOp::kCreate:
    case FsOp::kReopen:
    case FsOp::kOpenAppend:
      return "open";
    case FsOp::kRename:
      return "rename";
    case FsOp::kRemove:
      return "remove";
    case FsOp::kMkdirAll:
      return "mkdir";
    case FsOp::kCurrentDir:
      return "getwd";
    case FsOp::kChangeDir:
      return "chdir";
    case FsOp::kExecutablePath:
      return "readlink";
    case FsOp::kListDir:
      return "readdir";
    case FsOp::kVolumeSpace:
      return "statfs";
    case FsOp::kRead:
      return "read";
    case FsOp::kWrite:
      return "write";
    case FsOp::kSync:
      return "sync";
    case FsOp::kClose:
      return "close";
    case FsOp::kLock:
      return "lock";
    case FsOp::kPrivateDir:
      return "working area";
  }
  return "?";
}

namespace {

Fault win(int code, Lang lang, const char* english, const char* chinese) {
  return Fault{lang == Lang::kEnglish ? english : chinese, OsDomain::kWindows, code};
}

}  // namespace

Fault winFileNotFound(Lang lang) {
  return win(2, lang, "The system cannot find the file specified.", "系统找不到指定的文件。");
}
Fault winPathNotFound(Lang lang) {
  return win(3, lang, "The system cannot find the path specified.", "系统找不到指定的路径。");
}
Fault winAccessDenied(Lang lang) {
  return win(5, lang, "Access is denied.", "拒绝访问。");
}
Fault winNotSameDevice(Lang lang) {
  return win(17, lang, "The system cannot move the file to a different disk drive.",
             "系统无法将文件移到不同的磁盘驱动器。");
}
Fault winSharingViolation(Lang lang) {
  return win(32, lang,
             "The process cannot access the file because it is being used by another process.",
             "另一个程序正在使用此文件，进程无法访问。");
}
Fault winLockViolation(Lang lang) {
  return win(33, lang,
             "The process cannot access the file because another process has locked a portion "
             "of the file.",
             "另一个程序已锁定文件的一部分，进程无法访问。");
}
Fault winBadNetPath() {
  return Fault{"The network path was not found.", OsDomain::kWindows, 53};
}
Fault posixFault(int code) {
  return Fault{std::strerror(code), OsDomain::kPosix, code};
}

Error faultError(FsOp op, const std::string& path, const Fault& fault, const std::string& to) {
  std::string msg(opName(op));
  msg += ' ';
  msg += path;
  if (op == FsOp::kRename) {
    msg += ' ';
    msg += to;
  }
  msg += ": ";
  msg += fault.reason;
  return Error::os(std::move(msg), fault.domain, fault.code);
}

namespace {

// A file handed out by FaultyFileSystem: its reads, writes, syncs and closes are checked
// against the faults for the path it was opened with.
class FaultyFile final : public File {
 public:
  FaultyFile(FaultyFileSystem& fs, FilePtr real) : fs_(fs), real_(std::move(real)) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (auto err = fs_.check(FsOp::kRead, path())) return fail(std::move(*err));
    return real_->read(buf);
  }
  Result<void> write(std::span<const std::uint8_t> data) override {
    if (auto err = fs_.check(FsOp::kWrite, path())) return fail(std::move(*err));
    return real_->write(data);
  }
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    if (auto err = fs_.check(FsOp::kRead, path())) return fail(std::move(*err));
    return real_->readAt(offset, buf);
  }
  Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (auto err = fs_.check(FsOp::kWrite, path())) return fail(std::move(*err));
    return real_->writeAt(offset, data);
  }
  Result<void> sync() override {
    if (auto err = fs_.check(FsOp::kSync, path())) return fail(std::move(*err));
    return real_->sync();
  }
  // A failed close still releases the handle, as on the real systems.
  Result<void> close() override {
    if (auto err = fs_.check(FsOp::kClose, path())) {
      (void)real_->close();
      return fail(std::move(*err));
    }
    return real_->close();
  }
  const std::string& path() const override { return real_->path(); }

 private:
  FaultyFileSystem& fs_;
  FilePtr real_;
};

}  // namespace

void FaultyFileSystem::inject(FsOp op, std::string path, Fault fault, int times) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{op, std::move(path), std::move(fault), std::nullopt, times, {}});
}

void FaultyFileSystem::injectWhile(FsOp op, std::string path, Fault fault,
                                   std::function<bool()> held) {
  std::lock_guard lock(mu_);
  rules_.push_back(
      Rule{op, std::move(path), std::move(fault), std::nullopt, kAlways, std::move(held)});
}

void FaultyFileSystem::injectError(FsOp op, std::string path, Error err, int times) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{op, std::move(path), std::nullopt, std::move(err), times, {}});
}

void FaultyFileSystem::clearFaults() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

std::vector<FaultyFileSystem::Call> FaultyFileSystem::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int FaultyFileSystem::count(FsOp op, std::string_view path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const Call& c : calls_) {
    if (c.op == op && c.path == path) ++n;
  }
  return n;
}

void FaultyFileSystem::clearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

std::optional<Error> FaultyFileSystem::check(FsOp op, const std::string& path,
                                             const std::string& to) {
  std::lock_guard lock(mu_);
  std::optional<Error> result;
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    Rule& r = *it;
    if (r.op != op) continue;
    if (!r.path.empty() && r.path != path && !(op == FsOp::kRename && r.path == to)) continue;
    if (r.held && !r.held()) continue;
    result = r.error ? *r.error : faultError(op, path, *r.fault, to);
    if (r.remaining > 0 && --r.remaining == 0) rules_.erase(it);
    break;
  }
  calls_.push_back(Call{op, path, to, result.has_value()});
  return result;
}

Result<FilePtr> FaultyFileSystem::wrap(Result<FilePtr> opened) {
  if (!opened) return fail(std::move(opened.error()));
  return std::make_unique<FaultyFile>(*this, std::move(*opened));
}

Result<FileInfo> FaultyFileSystem::stat(const std::string& path) {
  if (auto err = check(FsOp::kStat, path)) return fail(std::move(*err));
  return real_.stat(path);
}

Result<void> FaultyFileSystem::chmod(const std::string& path, std::uint32_t mode) {
  if (auto err = check(FsOp::kChmod, path)) return fail(std::move(*err));
  return real_.chmod(path, mode);
}

Result<void> FaultyFileSystem::setTimes(const std::string& path, FileTime atime, FileTime mtime) {
  if (auto err = check(FsOp::kSetTimes, path)) return fail(std::move(*err));
  return real_.setTimes(path, atime, mtime);
}

Result<FilePtr> FaultyFileSystem::openRead(const std::string& path) {
  if (auto err = check(FsOp::kOpenRead, path)) return fail(std::move(*err));
  return wrap(real_.openRead(path));
}

Result<FilePtr> FaultyFileSystem::create(const std::string& path) {
  if (auto err = check(FsOp::kCreate, path)) return fail(std::move(*err));
  return wrap(real_.create(path));
}

Result<FilePtr> FaultyFileSystem::createNew(const std::string& path, std::uint32_t mode) {
  if (auto err = check(FsOp::kCreate, path)) return fail(std::move(*err));
  return wrap(real_.createNew(path, mode));
}

Result<FilePtr> FaultyFileSystem::reopen(const std::string& path) {
  if (auto err = check(FsOp::kReopen, path)) return fail(std::move(*err));
  return wrap(real_.reopen(path));
}

Result<FilePtr> FaultyFileSystem::openAppend(const std::string& path) {
  if (auto err = check(FsOp::kOpenAppend, path)) return fail(std::move(*err));
  return wrap(real_.openAppend(path));
}

Result<void> FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (auto err = check(FsOp::kRename, from, to)) return fail(std::move(*err));
  return real_.rename(from, to);
}

Result<void> FaultyFileSystem::remove(const std::string& path) {
  if (auto err = check(FsOp::kRemove, path)) return fail(std::move(*err));
  return real_.remove(path);
}

Result<void> FaultyFileSystem::mkdirAll(const std::string& path, std::uint32_t mode) {
  if (auto err = check(FsOp::kMkdirAll, path)) return fail(std::move(*err));
  return real_.mkdirAll(path, mode);
}

Result<std::vector<DirEntry>> FaultyFileSystem::listDir(const std::string& path) {
  if (auto err = check(FsOp::kListDir, path)) return fail(std::move(*err));
  return real_.listDir(path);
}

void FaultyFileSystem::fakeVolume(std::string under, VolumeSpace space) {
  std::lock_guard lock(mu_);
  volumes_.emplace_back(std::move(under), space);
}

Result<VolumeSpace> FaultyFileSystem::volumeSpace(const std::string& path) {
  if (auto err = check(FsOp::kVolumeSpace, path)) return fail(std::move(*err));
  std::optional<VolumeSpace> found;
  {
    std::lock_guard lock(mu_);
    const std::pair<std::string, VolumeSpace>* best = nullptr;
    for (const auto& v : volumes_) {
      const std::string& dir = v.first;
      const bool below = path == dir || (path.starts_with(dir) && path.size() > dir.size() &&
                                         isPathSep(path[dir.size()]));
      if (below && (best == nullptr || dir.size() > best->first.size())) best = &v;
    }
    if (best != nullptr) found = best->second;
  }
  // Only an existing folder has a volume: elsewhere the real call fails as it must.
  if (found && real_.stat(path)) return *found;
  return real_.volumeSpace(path);
}

Result<std::optional<FileLock>> FaultyFileSystem::tryLock(const std::string& path,
                                                          LockMode mode) {
  if (auto err = check(FsOp::kLock, path)) return fail(std::move(*err));
  return real_.tryLock(path, mode);
}

Result<void> FaultyFileSystem::makePrivateDir(const std::string& path) {
  if (auto err = check(FsOp::kPrivateDir, path)) return fail(std::move(*err));
  return real_.makePrivateDir(path);
}

Result<std::string> FaultyFileSystem::currentDir() {
  if (auto err = check(FsOp::kCurrentDir, "")) return fail(std::move(*err));
  return real_.currentDir();
}

Result<void> FaultyFileSystem::changeDir(const std::string& path) {
  if (auto err = check(FsOp::kChangeDir, path)) return fail(std::move(*err));
  return real_.changeDir(path);
}

Result<std::string> FaultyFileSystem::executablePath() {
  if (auto err = check(FsOp::kExecutablePath, "")) return fail(std::move(*err));
  return real_.executablePath();
}

}  // namespace vesk::test
