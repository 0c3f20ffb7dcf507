#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/child_process.h"
#include "platform/posix/posix_file_system.h"

extern char** environ;

namespace vesk {
namespace {

// This process's environment with extraEnv in place of the variables it names.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.starts_with(kv.first) &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
  return env;
}

// Closes a descriptor once, on every path.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) (void)::close(fd);
    fd = -1;
  }
};

// The child's status once it has ended; kills it first when kill is set.
int reap(pid_t pid, bool kill) {
  if (kill) (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

Error overTime(const std::string& program, std::chrono::milliseconds limit) {
  return Error(program + " did not end within " + childTimeText(limit));
}

}  // namespace

Result<ChildOutcome> runChild(const std::string& program,
                              const std::vector<std::pair<std::string, std::string>>& extraEnv,
                              const ChildLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(posixError("pipe", program, errno));
  Fd readEnd{fds[0]};
  Fd writeEnd{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env = childEnvironment(extraEnv);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(posixError("start", program, spawned));
  writeEnd.reset();

  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)reap(pid, true);
      return fail(overTime(program, limits.time));
    }
    pollfd p{readEnd.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      const int code = errno;
      (void)reap(pid, true);
      return fail(posixError("poll", program, code));
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of its output: it has ended, or closed its standard output
    const std::size_t room = limits.maxOut - std::min(limits.maxOut, outcome.out.size());
    outcome.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  // Its output is closed; a child that lives on past that is still held to the deadline.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFSIGNALED(status)) {
        return fail(program + " ended by signal " + std::to_string(WTERMSIG(status)));
      }
      outcome.exitCode = WEXITSTATUS(status);
      return outcome;
    }
    if (done < 0 && errno != EINTR) return fail(posixError("wait", program, errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)reap(pid, true);
      return fail(overTime(program, limits.time));
    }
    // A child that closed its output but runs on: poll its end at short intervals.
    pollfd none{-1, 0, 0};
    (void)::poll(&none, 0, 10);
  }
}

}  // namespace vesk
