#include "support/fault_probe.h"

#include <cstdlib>

#include "support/temp_dir.h"

namespace vesk::test {

ProcessResult runFaultProbe(const std::string& mode, const std::string& dir,
                            const std::string& input) {
  // Standard input is a file that the probe shares with us, so what it leaves unread can be
  // read back after it ends.
  TempDir io;
  writeFile(io / "stdin", input);
  ProcessSpec child;
  child.argv = {testProgram(VESK_FAULT_PROBE), mode};
  child.cwd = dir;
  child.stdinPath = io / "stdin";
  child.timeLimit = std::chrono::minutes(2);
  // The guard's report is ordinary code run from a synchronous fault signal on purpose;
  // ThreadSanitizer builds would otherwise report every allocation in it.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  child.env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + " report_signal_unsafe=0";
  return runProcess(child);
}

}  // namespace vesk::test
