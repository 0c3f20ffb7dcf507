#include "driver/updater_main.h"

#include "driver/entry_steps.h"
#include "driver/run.h"
#include "driver/self_check.h"
#include "net/http_client.h"
#include "platform/console.h"
#include "platform/process_memory.h"
#include "platform/working_area_dir.h"
#include "report/fault_guard.h"

namespace vesk {

int updaterMain(const Settings& settings) {
  // Started by an updater about to install this executable: the answer, and nothing else
  // (no lock, no working area, no network).
  if (startedForSelfCheck()) {
    writeStdout(selfCheckReport(settings));
    return 0;
  }
  settleHeapForLargeBuffers();
  FileSystem& fs = osFileSystem();
  static Reporting reporting{fs, systemClock(), stdoutConsole(), stdinInput(), osNotice()};
  // Faults before the guard is armed (console set-up, working directory) are still
  // printed, logged and end the run with status 1, only without the notice and the prompt.
  installFaultGuard(reporting);

  setupConsole();
  fixWorkDir(fs, reporting.console);
  armFaultGuard();

  const std::unique_ptr<HttpClient> http =
      makeOsHttpClient(HttpClientOptions{
          .timeout = settings.httpTimeout, .streamsPerConnection = settings.requestsInFlight});
  RunContext ctx{settings,
                 WorkingArea::under(fs.tempDir(), workingAreaName()),
                 fs,
                 reporting.clock,
                 reporting.console,
                 *http};
  Result<void> outcome = run(ctx);
  return finishRun(reporting, osRegistry(), outcome);
}

}  // namespace vesk
