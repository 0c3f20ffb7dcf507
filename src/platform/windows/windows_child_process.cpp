#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/child_process.h"
#include "platform/windows/win_text.h"

namespace vesk {
namespace {

// Closes a handle once, on every path.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) (void)CloseHandle(h);
    h = nullptr;
  }
};

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// This process's environment block with extraEnv in place of the variables it names
// (Windows compares their names without regard to case).
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  std::vector<std::wstring> names;
  for (const auto& kv : extraEnv) names.push_back(win::widen(kv.first));
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      // Entries such as "=C:=C:\x" keep the drive's folder; their name starts after the "=".
      const std::size_t eq = entry.find(L'=', 1);
      const std::wstring_view name = entry.substr(0, eq);
      const bool replaced = std::any_of(names.begin(), names.end(),
                                        [&](const std::wstring& n) { return sameName(n, name); });
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    (void)FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : extraEnv) {
    block.append(win::widen(name + "=" + value)).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// Reads what the pipe holds now, without waiting, up to maxOut bytes in all.
void drain(HANDLE pipe, std::string& out, std::size_t maxOut) {
  char buf[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) return;
    const std::size_t room = maxOut - std::min(maxOut, out.size());
    out.append(buf, std::min<std::size_t>(room, n));
  }
}

}  // namespace

Result<ChildOutcome> runChild(const std::string& program,
                              const std::vector<std::pair<std::string, std::string>>& extraEnv,
                              const ChildLimits& limits) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0)) {
    return fail(win::osError("CreatePipe", program, GetLastError()));
  }
  (void)SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  Handle in{openNul(GENERIC_READ)}, err{openNul(GENERIC_WRITE)};
  if (in.h == INVALID_HANDLE_VALUE || err.h == INVALID_HANDLE_VALUE) {
    return fail(win::osError("open", "NUL", GetLastError()));
  }

  // Only these three handles reach the child, whatever else this process holds.
  HANDLE inherited[] = {in.h, writeEnd.h, err.h};
  SIZE_T size = 0;
  (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return fail(win::osError("start", program, GetLastError()));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = err.h;
  si.lpAttributeList = list;

  const std::wstring app = win::widen(program);
  std::wstring commandLine = L"\"" + app + L"\"";
  std::wstring env = environmentBlock(extraEnv);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(
      app.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, env.data(),
      nullptr, &si.StartupInfo, &pi);
  const DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started) return fail(win::osError("start", program, startError));
  Handle process{pi.hProcess}, thread{pi.hThread};
  writeEnd.reset();

  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  for (;;) {
    drain(readEnd.h, outcome.out, limits.maxOut);
    if (WaitForSingleObject(process.h, 10) == WAIT_OBJECT_0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)TerminateProcess(process.h, 1);
      (void)WaitForSingleObject(process.h, INFINITE);
      return fail(program + " did not end within " + childTimeText(limits.time));
    }
  }
  drain(readEnd.h, outcome.out, limits.maxOut);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) {
    return fail(win::osError("GetExitCodeProcess", program, GetLastError()));
  }
  outcome.exitCode = static_cast<int>(code);
  return outcome;
}

}  // namespace vesk
