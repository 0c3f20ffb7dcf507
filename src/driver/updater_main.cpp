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
namespace {

// How long making a connection may take when a mirror can serve instead: an origin that
// drops every packet then costs this, not a request's whole time limit. TLS handshakes on
// slow, lossy lines take a few seconds at worst; a lost SYN is sent again after 1 s and 3 s.
constexpr std::chrono::seconds kConnectLimitWithMirrors{10};

}  // namespace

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
          .timeout = settings.httpTimeout,
          .connectTimeout = settings.mirrorURLs.empty() ? std::chrono::milliseconds{0}
                                                        : kConnectLimitWithMirrors,
          .streamsPerConnection = settings.requestsInFlight});
  RunContext ctx{settings,
                 WorkingArea::under(fs.tempDir(), workingAreaName()),
                 GameFolder::workingDir(fs.currentDir().value_or(".")),
                 fs,
                 reporting.clock,
                 reporting.console,
                 *http};
  Result<void> outcome = run(ctx);
  return finishRun(reporting, osRegistry(), outcome);
}

}  // namespace vesk
