// The run lock on Windows (LockFileEx): exclusive, or shared between shared holders, free
// again once released, and free once a holding process has been killed.
#include "platform/run_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/windows/win_text.h"
#include "support/file_lock_checks.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

using test::hold;
using test::name;
using test::takes;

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

// windows_lock_holder holding the lock on a path; killed when this ends.
class Holder {
 public:
  // Starts it and returns once it says it holds the lock (holding()), or has failed.
  Holder(const std::string& path, LockMode mode) {
    Handle readEnd, writeEnd;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0) ||
        !SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0)) {
      ADD_FAILURE() << win::errorText(GetLastError());
      return;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd.h;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring exe = win::widen(test::programBesideThisOne("windows_lock_holder.exe"));
    std::wstring cmd = L"\"" + exe + L"\" " + (mode == LockMode::kShared ? L"--shared " : L"") +
                       L"\"" + win::widen(path) + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
      ADD_FAILURE() << win::errorText(GetLastError());
      return;
    }
    process_.h = pi.hProcess;
    (void)CloseHandle(pi.hThread);
    (void)CloseHandle(std::exchange(writeEnd.h, nullptr));  // so the read ends if it dies

    std::string said;
    char buf[16];
    DWORD n = 0;
    while (said.find('\n') == std::string::npos &&
           ReadFile(readEnd.h, buf, sizeof buf, &n, nullptr) && n > 0) {
      said.append(buf, n);
    }
    holding_ = said == "locked\n";
    if (!holding_) ADD_FAILURE() << "the holder did not lock: " << said;
  }
  ~Holder() { (void)kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holding() const { return holding_; }
  // Terminates it and waits until it has ended; false when that fails.
  bool kill() {
    if (process_.h == nullptr) return true;
    const bool ended =
        TerminateProcess(process_.h, 9) && WaitForSingleObject(process_.h, 60'000) == WAIT_OBJECT_0;
    (void)CloseHandle(std::exchange(process_.h, nullptr));
    return ended;
  }

 private:
  Handle process_;
  bool holding_ = false;
};

// A real second process holds the lock, exclusive or shared: it keeps this process out as
// its mode says (a shared lock of ours cannot be made exclusive beside its shared one), and
// killed, it leaves the lock free.
TEST(WindowsFileLock, DiesWithItsProcess) {
  for (LockMode mode : {LockMode::kExclusive, LockMode::kShared}) {
    SCOPED_TRACE(name(mode));
    TempDir dir;
    const std::string path = dir / "lock";
    Holder holder(path, mode);
    ASSERT_TRUE(holder.holding());

    EXPECT_FALSE(takes(path));
    EXPECT_EQ(takes(path, LockMode::kShared), mode == LockMode::kShared);
    if (mode == LockMode::kShared) {
      FileLock ours = hold(path, LockMode::kShared);
      auto made = ours.tryMakeExclusive();
      EXPECT_TRUE(made && !*made);
    }
    ASSERT_TRUE(holder.kill());
    EXPECT_TRUE(takes(path));
  }
}

}  // namespace
}  // namespace vesk
