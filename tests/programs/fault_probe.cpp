// fault_probe <mode>: a stand-in for the updater's main that raises one kind of fault, so
// tests can watch the fault guard handle it in a real process.
//   throw              a std::runtime_error escapes main
//   throw-int          an int escapes main
//   null               a null pointer is written through
//   abort              std::abort()
//   divide             an integer is divided by zero
//   illegal            an illegal instruction runs
//   bus                a mapped file is read past its end after it was cut short (POSIX)
//   stack-overflow     a function calls itself until the stack runs out
//   worker-throw       an exception escapes a second thread
//   system-thread-throw  an exception escapes a thread that Windows started (Windows)
//   throw-before-arm   an exception escapes before the guard is armed
//   ok                 nothing happens; main returns 0
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "report/fault_guard.h"

namespace vesk::probe {

[[gnu::noinline]] void explodeWithException() {
  throw std::runtime_error("probe exploded");
}

[[gnu::noinline]] void throwInt() {
  throw 42;
}

// Sanitizers would report the write themselves before the fault reaches the guard.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void dereferenceNull() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

[[gnu::noinline, gnu::no_sanitize("undefined")]] int divideByZero(int d) {
  volatile int divisor = d;
  return 7 / divisor;
}

[[gnu::noinline]] void illegalInstruction() {
  asm volatile("ud2");
}

#ifndef _WIN32
// The pages of a mapping whose file shrank underneath it are no longer backed: reading them
// raises a bus error.
[[gnu::noinline, gnu::no_sanitize("address")]] int readPastMappedEnd() {
  char name[] = "/tmp/vesk-probe-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0 || ::ftruncate(fd, 8192) != 0) return -1;
  ::unlink(name);
  auto* p = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0) return -1;
  return p[4096];
}
#endif

// Each call keeps a page of its own on the stack and uses the result of the next, so
// the calls can be neither merged nor turned into a loop.
[[gnu::noinline, gnu::no_sanitize("address")]] int overflowStack(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  if (depth == std::numeric_limits<int>::max()) return page[0];
  return overflowStack(depth + 1) + page[0];
}

#ifdef _WIN32
// Started by CreateThread rather than by the C++ runtime, so nothing of the runtime stands
// between the escaping exception and the system's last handler.
DWORD WINAPI systemThreadMain(void*) {
  explodeWithException();
  return 0;
}
#endif

}  // namespace vesk::probe

int main(int argc, char** argv) {
  using namespace vesk;
  std::string mode = argc > 1 ? argv[1] : "";
  static Reporting reporting{osFileSystem(), systemClock(), stdoutConsole(), stdinInput(),
                             osNotice()};
  installFaultGuard(reporting);
  if (mode == "throw-before-arm") probe::explodeWithException();
  armFaultGuard();

  if (mode == "throw") probe::explodeWithException();
  if (mode == "throw-int") probe::throwInt();
  if (mode == "null") probe::dereferenceNull();
  if (mode == "abort") std::abort();
  if (mode == "divide") return probe::divideByZero(0);
  if (mode == "illegal") probe::illegalInstruction();
#ifndef _WIN32
  if (mode == "bus") return probe::readPastMappedEnd();
#endif
  if (mode == "stack-overflow") return probe::overflowStack(0);
  if (mode == "worker-throw") {
    std::thread worker(probe::explodeWithException);
    worker.join();
  }
#ifdef _WIN32
  if (mode == "system-thread-throw") {
    HANDLE thread = CreateThread(nullptr, 0, probe::systemThreadMain, nullptr, 0, nullptr);
    if (thread != nullptr) {
      (void)WaitForSingleObject(thread, INFINITE);
      (void)CloseHandle(thread);
    }
  }
#endif
  return 0;
}
