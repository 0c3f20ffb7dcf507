// Child processes for tests: servers started in the background and stopped by their id, and
// programs run to completion with their output captured. No shell is involved. The same
// interface on POSIX (process_posix.cpp) and on Windows (process_windows.cpp); descriptors
// passed by number exist on POSIX only, a console without a window on Windows only.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

#ifdef _WIN32
using ProcessId = unsigned long;
#else
using ProcessId = pid_t;
#endif

struct ProcessSpec {
  // argv[0] is looked up in PATH unless it has a "/" (on Windows, as CreateProcess looks
  // programs up). On Windows the arguments are quoted so that the child's C runtime splits
  // them back into exactly these strings.
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // set or overridden on top of ours
  std::string cwd;                         // "" = ours
  std::string stdinPath;                   // the child's standard input; "" = none (null device)
  std::string stdoutPath;                  // where the output goes; "" = nowhere
  std::string stderrPath;
  // The child's standard output is a pipe that Process::readLine() reads, instead of
  // stdoutPath: for a child that says when it is ready, which the test waits for without
  // polling. Meant for a few lines: a child that writes more than the pipe holds waits for
  // them to be read.
  bool stdoutPipe = false;
  // A child still running this long after it started is killed by wait(), which fails the
  // test: a child that waits for good is a failure of its own, not a test that never ends.
  // Zero: no limit.
  std::chrono::milliseconds timeLimit{0};
#ifdef _WIN32
  // The child gets a console of its own that has no window (CREATE_NO_WINDOW): the console
  // calls work in it even where the test itself has no console, and nothing shows on a
  // desktop. Its standard handles stay the ones set above.
  bool consoleWithoutWindow = false;
#else
  int stdinFd = -1;          // the child's standard input instead of stdinPath, when >= 0
  std::vector<int> passFds;  // become fds 3, 4, ... in the child
#endif
};

// A running child. Destroying it stops it and waits for it.
class Process {
 public:
  explicit Process(const ProcessSpec& child);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ProcessId pid() const { return pid_; }
  // Stops the child (SIGTERM; on Windows it is terminated with exit code 143, as a SIGTERM
  // shows on POSIX) and waits; returns its status as wait() does. Harmless when already
  // stopped.
  int stop();
  // Waits for the child to end by itself (within ProcessSpec::timeLimit); returns its exit
  // status: on POSIX 128 + signal when a signal ended it, on Windows the exit code.
  int wait();
  // What the child has not read (yet) of its stdinPath: the child shares our position in
  // that file. Empty when it had no stdinPath.
  std::string unreadInput();
  // The next line the child writes on its stdout pipe (ProcessSpec::stdoutPipe), "\n"
  // included; waits for it. Without a "\n" when the output ended first (the child ended or
  // closed it): what came before the end, possibly "". Always "" without a pipe.
  std::string readLine();

 private:
  ProcessId pid_ = 0;
  int status_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  std::string unreadOutput_;  // read from the stdout pipe past the last line returned
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLE of the child
  void* input_ = nullptr;    // HANDLE of stdinPath, shared with the child
  void* output_ = nullptr;   // HANDLE of the stdout pipe's read end
#else
  int input_ = -1;   // stdinPath's descriptor, shared with the child
  int output_ = -1;  // the stdout pipe's read end
#endif
  // Reads what the pipe has next (at least a byte, waiting for it); false at its end.
  bool readMoreOutput();
};

struct ProcessResult {
  int exitStatus = -1;  // as Process::wait() returns it
  std::string out;
  std::string err;
  std::string inputLeft;  // what the child left unread of ProcessSpec::stdinPath
};

// Runs child to its end and captures stdout and stderr (each in a file of its own, so a
// child writing much never waits for a reader; child.stdoutPipe is not used).
ProcessResult runProcess(ProcessSpec child);

// The full path of fileName in the folder of the running test program (where the build
// puts the programs that tests start on Windows).
std::string programBesideThisOne(const std::string& fileName);

// A program that the build makes for the tests, as the build names it (VESK_FAULT_PROBE,
// VESK_LOCK_HOLDER): its path on POSIX; on Windows its file name, found beside the running
// test program.
std::string testProgram(const std::string& built);

#ifndef _WIN32
// The full path of a program in PATH (and the sbin folders), or "" when there is none.
std::string findProgram(const std::string& name);
#endif

}  // namespace vesk::test
