#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/run_lock.h"
#include "platform/windows/win_text.h"

namespace vesk {
namespace {

class RangeHold final : public LockHold {
 public:
  RangeHold(HANDLE h, std::string path, LockMode mode)
      : h_(h), path_(std::move(path)), mode_(mode) {}
  RangeHold(const RangeHold&) = delete;
  RangeHold& operator=(const RangeHold&) = delete;
  // Closing the handle drops its byte-range lock, as the end of the process does.
  ~RangeHold() override { CloseHandle(h_); }

  Result<bool> makeExclusive() override {
    if (mode_ == LockMode::kExclusive) return true;
    // LockFileEx cannot convert a lock: it refuses an exclusive request over our own shared
    // range as over another holder's, so the shared range is given up first.
    OVERLAPPED at{};
    if (!UnlockFileEx(h_, 0, 1, 0, &at)) return fail(win::osError("lock", path_, GetLastError()));
    at = OVERLAPPED{};
    if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      mode_ = LockMode::kExclusive;
      return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION) return false;
    return fail(win::osError("lock", path_, code));
  }

 private:
  HANDLE h_;
  std::string path_;  // for error messages
  LockMode mode_;
};

}  // namespace

Result<std::optional<FileLock>> FileLock::tryLock(const std::string& path, LockMode mode) {
  // Shared for every kind of access: the lock is the byte range, not the open, so a second
  // updater can open the file and learn that the range is taken.
  HANDLE h =
      CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::osError("lock", path, GetLastError()));
  auto hold = std::make_unique<RangeHold>(h, path, mode);

  OVERLAPPED at{};
  const DWORD how = mode == LockMode::kShared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
  if (LockFileEx(h, how | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return std::optional<FileLock>(FileLock(std::move(hold)));
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return std::optional<FileLock>{};
  return fail(win::osError("lock", path, code));
}

}  // namespace vesk
