// The run lock on Windows (LockFileEx): exclusive between holders, free again once
// released, and free once a holding process has been killed.
#include "platform/run_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/windows/win_text.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// True when the lock on path was taken; fails the test on an error.
bool takes(const std::string& path) {
  auto lock = FileLock::tryLock(path);
  EXPECT_TRUE(lock) << lock.error().message();
  return lock && lock->has_value();
}

TEST(WindowsFileLock, ExclusiveUntilReleased) {
  TempDir dir;
  const std::string path = dir / "vesk-updater.lock";
  test::writeFile(path, "keep");
  auto first = FileLock::tryLock(path);
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().message());

  EXPECT_FALSE(takes(path)) << "a second holder while the first has it";
  FileLock moved = std::move(**first);
  EXPECT_FALSE(takes(path)) << "moving the lock must not drop it";
  EXPECT_EQ(test::readFile(path), "keep") << "others can still read the locked file's name";

  moved.release();
  EXPECT_TRUE(takes(path));
  EXPECT_EQ(test::readFile(path), "keep");
}

TEST(WindowsFileLock, MissingFolderIsAnError) {
  TempDir dir;
  const std::string path = dir.path() + "\\missing\\lock";
  auto lock = FileLock::tryLock(path);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().message().starts_with("lock " + path + ": ")) << lock.error().message();
  EXPECT_EQ(lock.error().osCode(), ERROR_PATH_NOT_FOUND);
}

// A handle closed when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) (void)CloseHandle(h);
  }
};

std::wstring holderPath() {
  std::wstring self(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"windows_lock_holder.exe";
}

TEST(WindowsFileLock, DiesWithItsProcess) {
  TempDir dir;
  const std::string path = dir / "lock";
  Handle readEnd, writeEnd;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0));
  ASSERT_TRUE(SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd.h;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring exe = holderPath();
  std::wstring cmd = L"\"" + exe + L"\" \"" + win::widen(path) + L"\"";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi))
      << win::errorText(GetLastError());
  Handle process{pi.hProcess}, thread{pi.hThread};
  (void)CloseHandle(std::exchange(writeEnd.h, nullptr));  // so the read ends if it dies

  std::string said;
  char buf[16];
  DWORD n = 0;
  while (said.find('\n') == std::string::npos &&
         ReadFile(readEnd.h, buf, sizeof buf, &n, nullptr) && n > 0) {
    said.append(buf, n);
  }
  if (said != "locked\n") {
    (void)TerminateProcess(process.h, 99);
    FAIL() << "the holder did not lock: " << said;
  }

  EXPECT_FALSE(takes(path));
  ASSERT_TRUE(TerminateProcess(process.h, 9));
  ASSERT_EQ(WaitForSingleObject(process.h, 60'000), WAIT_OBJECT_0);
  EXPECT_TRUE(takes(path));
}

}  // namespace
}  // namespace vesk
