#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <map>

#include "platform/windows/win_text.h"
#include "support/process.h"

namespace vesk::test {
namespace {

// The exit code a stopped child shows, as a SIGTERM shows on POSIX (128 + 15).
constexpr UINT kStoppedExitCode = 143;

// One argument as the C runtime's command-line parser reads it back: quoted, with the
// back-slashes before a quote (or before the closing quote) doubled.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    cmd.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    cmd += c;
  }
  cmd.append(2 * slashes, L'\\');
  cmd += L'"';
}

struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  }
};

// Our environment with extra set on top (names compared without case, as Windows does), as
// the block CreateProcessW takes: sorted "name=value" strings, each ended by a NUL, and one
// more NUL.
std::wstring environmentBlock(const std::map<std::string, std::string>& extra) {
  std::map<std::wstring, std::wstring, NoCase> all;
  if (wchar_t* env = GetEnvironmentStringsW(); env != nullptr) {
    for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring kv = e;
      // Names may start with '=' (the per-drive current folders): the separator comes later.
      const std::size_t eq = kv.find(L'=', 1);
      if (eq != std::wstring::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    (void)FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : extra) all[win::widen(k)] = win::widen(v);
  std::wstring block;
  for (const auto& [k, v] : all) {
    block += k + L"=" + v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A handle the child inherits: path opened for reading, or created anew for writing; the
// null device for "".
HANDLE inheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const std::wstring name = path.empty() ? L"NUL" : win::widen(path);
  HANDLE h = CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                         write && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << (path.empty() ? "NUL" : path) << ": "
                  << win::errorText(GetLastError());
    return nullptr;
  }
  return h;
}

void closeHandle(void*& h) {
  if (h != nullptr) (void)CloseHandle(h);
  h = nullptr;
}

}  // namespace

Process::Process(const ProcessSpec& child) {
  std::wstring cmd;
  for (const std::string& arg : child.argv) {
    if (!cmd.empty()) cmd += L' ';
    appendQuoted(cmd, win::widen(arg));
  }
  HANDLE in = inheritable(child.stdinPath, false);
  HANDLE out = nullptr;
  if (child.stdoutPipe) {
    // Only the write end is inherited, and ours is closed once the child has its copy, so
    // the read ends when the child's output does.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE readEnd = nullptr;
    if (CreatePipe(&readEnd, &out, &sa, 0) &&
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      output_ = readEnd;
    } else {
      ADD_FAILURE() << "cannot make a pipe: " << win::errorText(GetLastError());
      if (readEnd != nullptr) (void)CloseHandle(readEnd);
      if (out != nullptr) (void)CloseHandle(out);
      out = nullptr;
    }
  } else {
    out = inheritable(child.stdoutPath, true);
  }
  HANDLE err = inheritable(child.stderrPath, true);
  if (in != nullptr && out != nullptr && err != nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    std::wstring env = child.env.empty() ? L"" : environmentBlock(child.env);
    const std::wstring cwd = win::widen(child.cwd);
    PROCESS_INFORMATION pi{};
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | (child.consoleWithoutWindow ? CREATE_NO_WINDOW : 0);
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                       env.empty() ? nullptr : env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si,
                       &pi)) {
      (void)CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
      if (child.timeLimit.count() > 0) {
        deadline_ = std::chrono::steady_clock::now() + child.timeLimit;
      }
    } else {
      ADD_FAILURE() << "cannot start " << child.argv.at(0) << ": "
                    << win::errorText(GetLastError());
    }
  }
  // The child has its own copies; ours of the input stay to read what it left.
  if (!child.stdinPath.empty()) {
    input_ = in;
  } else if (in != nullptr) {
    (void)CloseHandle(in);
  }
  if (out != nullptr) (void)CloseHandle(out);
  if (err != nullptr) (void)CloseHandle(err);
}

Process::~Process() {
  stop();
  closeHandle(input_);
  closeHandle(output_);
}

int Process::stop() {
  if (process_ != nullptr) (void)TerminateProcess(process_, kStoppedExitCode);
  return wait();
}

int Process::wait() {
  if (process_ == nullptr) return status_;
  DWORD limit = INFINITE;
  if (deadline_ != std::chrono::steady_clock::time_point{}) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    limit = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  }
  if (WaitForSingleObject(process_, limit) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the child " << pid_ << " did not end in time";
    (void)TerminateProcess(process_, kStoppedExitCode);
    (void)WaitForSingleObject(process_, INFINITE);
  }
  DWORD code = 0;
  status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  closeHandle(process_);
  pid_ = 0;
  return status_;
}

std::string Process::unreadInput() {
  std::string rest;
  if (input_ == nullptr) return rest;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(input_, buf, sizeof buf, &n, nullptr) && n > 0) rest.append(buf, n);
  return rest;
}

bool Process::readMoreOutput() {
  if (output_ == nullptr) return false;
  char buf[256];
  DWORD n = 0;
  // A read fails (ERROR_BROKEN_PIPE) once no write end is left; an empty write by the
  // child completes one with nothing.
  while (ReadFile(output_, buf, sizeof buf, &n, nullptr)) {
    if (n > 0) {
      unreadOutput_.append(buf, n);
      return true;
    }
  }
  return false;
}

}  // namespace vesk::test
