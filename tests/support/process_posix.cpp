#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace vesk::test {
namespace {

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  for (auto& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* p = std::getenv("PATH");
  std::string dirs = std::string(p ? p : "/usr/bin:/bin") + ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

Process::Process(const ProcessSpec& child) {
  // Everything the child needs is prepared before fork: only async-signal-safe calls
  // happen between fork and exec.
  std::string program = findProgram(child.argv.at(0));
  if (program.empty()) {
    ADD_FAILURE() << "program not found: " << child.argv[0];
    return;
  }
  std::vector<std::string> args = child.argv;
  std::vector<std::string> env = mergedEnv(child.env);
  auto argvp = pointers(args);
  auto envp = pointers(env);
  auto outputPath = [](const std::string& path) { return path.empty() ? "/dev/null" : path; };
  if (child.stdinFd < 0 && !child.stdinPath.empty()) {
    input_ = ::open(child.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (input_ < 0) ADD_FAILURE() << "cannot open " << child.stdinPath << ": " << errno;
  }
  int in = child.stdinFd >= 0 ? ::fcntl(child.stdinFd, F_DUPFD_CLOEXEC, 0)
           : input_ >= 0      ? ::fcntl(input_, F_DUPFD_CLOEXEC, 0)
                              : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = -1;
  if (child.stdoutPipe) {
    // Both ends close on exec: the child gets its own copy of the write end as fd 1, and no
    // other child started meanwhile keeps one, so the read ends when this child's output does.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      output_ = ends[0];
      out = ends[1];
    } else {
      ADD_FAILURE() << "pipe: " << errno;
    }
  }
  if (out < 0) {
    out = ::open(outputPath(child.stdoutPipe ? "" : child.stdoutPath).c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  int err =
      ::open(outputPath(child.stderrPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Passed descriptors are first moved above the range they are mapped to.
  std::vector<int> high;
  for (int fd : child.passFds) high.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // our own group, so a stop never reaches the test process
    if (!child.cwd.empty() && ::chdir(child.cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (std::size_t i = 0; i < high.size(); ++i) ::dup2(high[i], 3 + static_cast<int>(i));
    ::execve(program.c_str(), argvp.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  for (int fd : high) ::close(fd);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  pid_ = pid;
  if (child.timeLimit.count() > 0) deadline_ = std::chrono::steady_clock::now() + child.timeLimit;
}

Process::~Process() {
  stop();
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

int Process::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    return wait();
  }
  return decodeStatus(status_);
}

int Process::wait() {
  if (pid_ > 0 && deadline_ != std::chrono::steady_clock::time_point{}) {
    // The child's descriptor becomes readable when it ends. (Called through syscall():
    // glibc 2.36 declares pidfd_open without C linkage for C++.)
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) {
      ADD_FAILURE() << "pidfd_open: " << errno;
    } else {
      int ready = 0;
      do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      } while (ready < 0 && errno == EINTR);
      ::close(fd);
      if (ready == 0) {
        ADD_FAILURE() << "the child " << pid_ << " did not end in time";
        ::kill(pid_, SIGKILL);
      }
    }
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    pid_ = 0;
  }
  return decodeStatus(status_);
}

std::string Process::unreadInput() {
  std::string rest;
  if (input_ < 0) return rest;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(input_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.append(buf, static_cast<std::size_t>(n));
  }
  return rest;
}

bool Process::readMoreOutput() {
  if (output_ < 0) return false;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    unreadOutput_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace vesk::test
