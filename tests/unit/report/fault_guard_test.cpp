// The fault guard, watched from outside: each case runs a small program that installs
// the guard as main does and then faults in one way.
#include "report/fault_guard.h"

#include <gtest/gtest.h>

#include "support/fault_probe.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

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
    test::ProcessResult r = test::runFaultProbe(c.mode, dir.path(), "\nunread");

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
      EXPECT_EQ(r.inputLeft, "unread");
    } else {
      EXPECT_EQ(r.out, msg + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.inputLeft, "\nunread");
    }
  }
}

TEST(FaultGuard, QuietWhenNothingFaults) {
  TempDir dir;
  test::ProcessResult r = test::runFaultProbe("ok", dir.path(), "\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.inputLeft, "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(test::exists(dir / "updater_crash.log"));
}

}  // namespace
}  // namespace vesk
