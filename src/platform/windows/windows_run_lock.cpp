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

Result<std::optional<FileLock>> FileLock::tryLock(const std::string& path) {
  // Shared for every kind of access: the lock is the byte range, not the open, so a second
  // updater can open the file and learn that the range is taken.
  HANDLE h =
      CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::osError("lock", path, GetLastError()));
  FileLock lock(reinterpret_cast<std::intptr_t>(h));

  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return std::optional<FileLock>(std::move(lock));
  }
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return std::optional<FileLock>{};
  return fail(win::osError("lock", path, code));
}

}  // namespace vesk
