// The fault guard, watched from outside: each case runs a small program that installs
// the guard as main does and then faults in one way.
#include "report/fault_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

struct ProbeRun {
  test::ProcessResult result;
  std::string stdinLeft;  // what the probe left unread of its input
};

// Runs the probe in dir with input on standard input, which then ends.
ProbeRun runProbe(const std::string& mode, const TempDir& dir, const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  test::ProcessSpec spec;
  spec.argv = {VESK_FAULT_PROBE, mode};
  spec.cwd = dir.path();
  spec.stdinFd = fds[0];
  // The guard's report is ordinary code run from a synchronous fault signal on purpose;
  // ThreadSanitizer builds would otherwise report every allocation in it.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  spec.env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + " report_signal_unsafe=0";
  ProbeRun run{test::runProcess(spec), ""};
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    run.stdinLeft.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return run;
}

constexpr char kPrompt[] = "Press Enter to exit...";
constexpr char kNoticeHead[] =
    "[Updater Error] (error)\n發生嚴重錯誤，請查看 updater_crash.log\n\n";

struct Case {
  const char* mode;
  const char* fault;     // the fault text, or its beginning where it holds an address
  const char* frame;     // a function the stack must name
  bool noticeAndPrompt;  // main thread with the guard armed
  const char* threadLabel;
};

TEST(FaultGuard, PrintsLogsNotifiesAndExitsOne) {
  const Case cases[] = {
      {"throw", "probe exploded", "vesk::probe::explodeWithException()", true, "main thread"},
      {"throw-int", "exception of type int", "vesk::probe::throwInt()", true, "main thread"},
      {"null", "SIGSEGV: segmentation violation at address 0x0", "vesk::probe::dereferenceNull()",
       true, "main thread"},
      {"abort", "SIGABRT: abort", "abort+", true, "main thread"},
      {"divide", "SIGFPE: floating-point exception (integer divide by zero)",
       "vesk::probe::divideByZero(int)", true, "main thread"},
      {"illegal", "SIGILL: illegal instruction", "vesk::probe::illegalInstruction()", true,
       "main thread"},
      {"bus", "SIGBUS: bus error at address 0x", "vesk::probe::readPastMappedEnd()", true,
       "main thread"},
      {"worker-throw", "probe exploded", "vesk::probe::explodeWithException()", false,
       "worker thread"},
      {"throw-before-arm", "probe exploded", "vesk::probe::explodeWithException()", false,
       "main thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    auto [r, stdinLeft] = runProbe(c.mode, dir, "\nunread");

    EXPECT_EQ(r.exitStatus, 1);
    ASSERT_TRUE(r.out.starts_with(std::string("Panic: ") + c.fault)) << r.out;
    const std::size_t stackAt = r.out.find("\nStack: ");
    ASSERT_NE(stackAt, std::string::npos) << r.out;
    const std::string fault = r.out.substr(7, stackAt - 7);
    EXPECT_TRUE(
        r.out.substr(stackAt).starts_with("\nStack: " + std::string(c.threadLabel) + "\n#0 "))
        << r.out;
    EXPECT_NE(r.out.find(c.frame), std::string::npos) << r.out;

    // The console line is the log entry's message; the prompt follows only when armed.
    std::string msg = r.out.substr(0, r.out.find('\n' + std::string(kPrompt)));
    if (msg == r.out) msg = r.out.substr(0, r.out.size() - 1);
    std::string log = test::readFile(dir / "updater_crash.log");
    ASSERT_NE(log.find('\n'), std::string::npos);
    EXPECT_EQ(log.substr(log.find('\n') + 1), msg + "\n\n");

    if (c.noticeAndPrompt) {
      EXPECT_EQ(r.out, msg + "\n" + kPrompt);
      EXPECT_EQ(r.err, kNoticeHead + fault + "\n") << "fault text only";
      EXPECT_EQ(stdinLeft, "unread");
    } else {
      EXPECT_EQ(r.out, msg + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(stdinLeft, "\nunread");
    }
  }
}

TEST(FaultGuard, QuietWhenNothingFaults) {
  TempDir dir;
  auto [r, stdinLeft] = runProbe("ok", dir, "\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(stdinLeft, "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(test::exists(dir / "updater_crash.log"));
}

}  // namespace
}  // namespace vesk
