#include <windows.h>

#include <utility>

#include "platform/run_lock.h"
#include "platform/windows/win_text.h"

namespace vesk {
namespace {

HANDLE toHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

void FileLock::release() {
  if (handle_ == kNone) return;
  // Closing the handle drops its byte-range lock, as the end of the process does.
  CloseHandle(toHandle(std::exchange(handle_, kNone)));
}

Result<std::optional<FileLock>> FileLock::tryLock(const std::string& path, LockMode mode) {
  // Shared for every kind of access: the lock is the byte range, not the open, so a second
  // updater can open the file and learn that the range is taken.
  HANDLE h =
      CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::osError("lock", path, GetLastError()));
  FileLock lock(reinterpret_cast<std::intptr_t>(h), path, mode);

  OVERLAPPED at{};
  const DWORD how = mode == LockMode::kShared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
  if (LockFileEx(h, how | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return std::optional<FileLock>(std::move(lock));
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return std::optional<FileLock>{};
  return fail(win::osError("lock", path, code));
}

Result<bool> FileLock::tryMakeExclusive() {
  if (handle_ == kNone) return false;
  if (mode_ == LockMode::kExclusive) return true;
  // LockFileEx cannot convert a lock: it refuses an exclusive request over our own shared
  // range as over another holder's, so the shared range is given up first.
  const HANDLE h = toHandle(handle_);
  OVERLAPPED at{};
  if (!UnlockFileEx(h, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    release();
    return fail(win::osError("lock", path_, code));
  }
  at = OVERLAPPED{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    mode_ = LockMode::kExclusive;
    return true;
  }
  const DWORD code = GetLastError();
  release();
  if (code == ERROR_LOCK_VIOLATION) return false;
  return fail(win::osError("lock", path_, code));
}

}  // namespace vesk
