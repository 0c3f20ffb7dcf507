// The fault guard on Windows, watched from outside: each case starts the probe program
// (built beside this test) as a child process that installs the guard as main does and
// then faults in one way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fault_probe.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

bool isHexAddress(std::string_view s) {
  return s.starts_with("0x") && s.size() > 2 &&
         s.find_first_not_of("0123456789abcdef", 2) == std::string_view::npos;
}

constexpr char kPrompt[] = "Press Enter to exit...";

struct Case {
  const char* mode;
  const char* fault;     // the fault text, or its start when it ends in "at 0x<address>"
  bool withAddress;      // the fault text ends in the faulting instruction's address
  const char* frame;     // a function the stack must name (from the build's debug information)
  bool frameOnTop;       // and it is the innermost frame
  bool noticeAndPrompt;  // main thread with the guard armed
  const char* threadLabel;
};

TEST(WindowsFaultGuard, PrintsLogsAndExitsOne) {
  const Case cases[] = {
      {"throw", "probe exploded", false, "vesk::probe::explodeWithException+", false, true,
       "main thread"},
      {"throw-int", "exception of type int", false, "vesk::probe::throwInt+", false, true,
       "main thread"},
      {"null", "EXCEPTION_ACCESS_VIOLATION (0xc0000005) writing address 0x0 at ", true,
       "vesk::probe::dereferenceNull+", true, true, "main thread"},
      {"divide", "EXCEPTION_INT_DIVIDE_BY_ZERO (0xc0000094) at ", true,
       "vesk::probe::divideByZero+", true, true, "main thread"},
      {"illegal", "EXCEPTION_ILLEGAL_INSTRUCTION (0xc000001d) at ", true,
       "vesk::probe::illegalInstruction+", true, true, "main thread"},
      {"stack-overflow", "EXCEPTION_STACK_OVERFLOW (0xc00000fd) at ", true,
       "vesk::probe::overflowStack+", false, true, "main thread"},
      {"abort", "SIGABRT: abort", false, "abort+", false, true, "main thread"},
      {"worker-throw", "probe exploded", false, "vesk::probe::explodeWithException+", false, false,
       "worker thread"},
      {"throw-before-arm", "probe exploded", false, "vesk::probe::explodeWithException+", false,
       false, "main thread"},
      {"system-thread-throw", "probe exploded", false, "vesk::probe::explodeWithException+", false,
       false, "worker thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    test::ProcessResult r = test::runFaultProbe(c.mode, dir.path(), "\nunread");
    const std::string& out = r.out;

    EXPECT_EQ(r.exitStatus, 1);
    ASSERT_TRUE(out.starts_with("Panic: ")) << out;
    const std::size_t stackAt = out.find("\nStack: ");
    ASSERT_NE(stackAt, std::string::npos) << out;
    const std::string fault = out.substr(7, stackAt - 7);
    if (c.withAddress) {
      ASSERT_TRUE(fault.starts_with(c.fault)) << fault;
      EXPECT_TRUE(isHexAddress(std::string_view(fault).substr(std::strlen(c.fault)))) << fault;
    } else {
      EXPECT_EQ(fault, c.fault);
    }
    const std::string stack = out.substr(stackAt + 8);
    ASSERT_TRUE(stack.starts_with(std::string(c.threadLabel) + "\n#0 ")) << out;
    if (c.frameOnTop) {
      EXPECT_TRUE(stack.starts_with(std::string(c.threadLabel) + "\n#0 " + c.frame)) << out;
    } else {
      EXPECT_NE(stack.find(c.frame), std::string::npos) << out;
    }

    // The console line is the log entry's message; the prompt follows only when armed.
    std::string msg = out.substr(0, out.find('\n' + std::string(kPrompt)));
    if (msg == out) msg = out.substr(0, out.size() - 1);
    std::string log = test::readFile(dir / "updater_crash.log");
    ASSERT_NE(log.find('\n'), std::string::npos) << "no crash log";
    EXPECT_EQ(log.substr(log.find('\n') + 1), msg + "\n\n");

    // The notice goes to a message box, which Wine without a display closes at once; the
    // prompt then takes the line feed.
    if (c.noticeAndPrompt) {
      EXPECT_EQ(out, msg + "\n" + kPrompt);
      EXPECT_EQ(r.inputLeft, "unread");
    } else {
      EXPECT_EQ(out, msg + "\n");
      EXPECT_EQ(r.inputLeft, "\nunread");
    }
    EXPECT_EQ(r.err, "");
  }
}

TEST(WindowsFaultGuard, QuietWhenNothingFaults) {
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
