// hold_file <file> <staging file pattern> <milliseconds>: another Windows program that has
// a game file open without sharing, as a running game or a virus scanner would. It opens the
// file, says "holding" on standard output, and keeps it until the updater has rebuilt the
// file in its staging area (a staging file matching the pattern, e.g. "...\\a.pak.*.part",
// exists, so the updater is about to replace the file) and then for the given time more;
// then it closes the file and says "released". Gives up after half a minute.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Straight to the handle: the C library's buffering would hold the line back from a pipe.
void say(const char* line) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &n,
            nullptr);
}

bool exists(const wchar_t* pattern) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: hold_file <file> <staging file pattern> <milliseconds>\n", stderr);
    return 2;
  }
  HANDLE h =
      CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file (%lu)\n", GetLastError());
    return 1;
  }
  say("holding\n");
  // Polling: the staging folder may not exist yet, so there is nothing to watch.
  const ULONGLONG giveUp = GetTickCount64() + 30000;
  bool staged = false;
  while (!(staged = exists(argv[2])) && GetTickCount64() < giveUp) Sleep(10);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  CloseHandle(h);
  say(staged ? "released\n" : "released without seeing the staging file\n");
  return staged ? 0 : 1;
}
