// lock_holder [--shared] <file>: another updater holding a lock. It takes the lock on file
// (exclusive, or shared with --shared), says "locked" on standard output and then holds it
// until it is killed, so tests can watch the lock keep others out and go with a process
// that dies.
// Exit status 3 when someone else holds the lock, 2 when the file cannot be locked.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string_view>

#include "platform/run_lock.h"

namespace {

// Straight to the handle: the C library would hold the line back in its buffer for a pipe,
// and on Windows its text mode would add a carriage return.
void sayLocked() {
  static const char kLine[] = "locked\n";
#ifdef _WIN32
  DWORD n = 0;
  (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &n, nullptr);
#else
  (void)!::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
#endif
}

[[noreturn]] void holdForever() {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    (void)::pause();
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool shared = argc == 3 && std::string_view(argv[1]) == "--shared";
  if (argc != 2 && !shared) {
    std::fputs("usage: lock_holder [--shared] <file>\n", stderr);
    return 2;
  }
  auto lock = vesk::FileLock::tryLock(
      argv[argc - 1], shared ? vesk::LockMode::kShared : vesk::LockMode::kExclusive);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().message().c_str());
    return 2;
  }
  if (!lock->has_value()) return 3;
  sayLocked();
  holdForever();
}
