#include "driver/run.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/path.h"
#include "driver/cache_steps.h"
#include "driver/game_lock.h"
#include "driver/leftover_steps.h"
#include "install/room_check.h"
#include "install/staging_line.h"
#include "plan/plan.h"
#include "plan/release_record.h"
#include "platform/working_area_dir.h"
#include "release/authenticate.h"
#include "release/discovery.h"
#include "transfer/chunk_cache.h"
#include "transfer/prefetch.h"

namespace vesk {
namespace {

// Files built in staging at the same time once the download has ended (one while it runs).
constexpr int kBuildThreads = 2;

// A build whose version text is exactly this prints no version line in its banner, as a
// build without a version does. Only the exact text counts: with a trailing space the line
// is printed.
constexpr std::string_view kVersionWithoutBannerLine = "1.1.0";

void printBanner(RunContext& ctx) {
  Console& out = ctx.console;
  out.line("VESK Updater");
  out.line("Base : " + ctx.settings.baseURL);
  out.line("Temp : " + ctx.area.tempRoot);
  const std::string& version = ctx.settings.updaterVersion;
  if (!version.empty() && version != kVersionWithoutBannerLine)
    out.line("This updater version: " + version);
  out.line("");
}

// The release record's full path in the game folder (the working directory).
std::string releaseRecordPath(FileSystem& fs) {
  auto cwd = fs.currentDir();
  return cwd ? joinPath({*cwd, kReleaseRecordName}) : std::string(kReleaseRecordName);
}

// The release this game folder was last updated to. A record that is there but cannot be
// read is reported and counts as none: refusing every release for it would leave the player
// stuck, and the next completed run writes it anew.
std::optional<ReleaseRecord> appliedRelease(RunContext& ctx, const std::string& recordPath) {
  auto applied = readReleaseRecord(ctx.fs, recordPath);
  if (applied) return *applied;
  ctx.console.line("Ignoring the unreadable release record: " + applied.error().message());
  return std::nullopt;
}

// Records man as applied, once every planned file is installed and verified. Without it the
// next run could not refuse an older release, so a record that cannot be written fails the
// run (which the next run, finding every file current, finishes).
Result<void> recordApplied(RunContext& ctx, const std::string& recordPath, const Manifest& man,
                           std::string_view manifestName) {
  const std::optional<ReleaseRecord> record = recordOf(man, manifestName);
  if (!record) return {};
  if (auto r = writeReleaseRecord(ctx.fs, recordPath, *record); !r) {
    return fail(Error::wrap("record the applied release", std::move(r.error())));
  }
  return {};
}

}  // namespace

Result<void> run(RunContext& ctx) {
  printBanner(ctx);
  // Held until the run returns, so a second updater in this folder neither plans against
  // files that are being replaced nor replaces them itself.
  auto lock = lockGameFolder(ctx.fs, ctx.clock);
  if (!lock) return fail(std::move(lock.error()));

  auto release = fetchVersionedManifest(ctx.http, ctx.settings.baseURL);
  if (!release) return fail(std::move(release.error()));
  ctx.console.line("Using manifest: " + release->manifestName);
  return updateFromManifest(ctx, std::move(release->manifestBytes), release->sigB64,
                            release->manifestName);
}

Result<void> updateFromManifest(RunContext& ctx, std::string manifestBytes, std::string_view sigB64,
                                std::string_view manifestName) {
  auto man = authenticateManifest(manifestBytes, sigB64, ctx.settings.embeddedPubKey);
  // The records hold all the run needs of the manifest; its bytes (a few hundred megabytes
  // for a game of a million chunks) go before the plan is built.
  std::string().swap(manifestBytes);
  if (!man) return fail(std::move(man.error()));
  ctx.console.line("Remote game version: " + man->version);

  // Everything that can refuse the manifest outright comes before the first folder is made.
  if (auto r = checkManifestPaths(*man); !r) return fail(std::move(r.error()));
  const std::string recordPath = releaseRecordPath(ctx.fs);
  if (auto r = checkNotOlder(*man, manifestName, appliedRelease(ctx, recordPath)); !r)
    return fail(std::move(r.error()));
  clearTemporaryCopies(ctx, *man);
  if (auto r = ensurePrivateDir(ctx.area.tempRoot); !r) return fail(std::move(r.error()));
  // Held to the end of the run, so no other run's trim takes chunks this one plans with.
  FileLock cacheLock = shareChunkCache(ctx);
  if (auto r = ensureDir(ctx.fs, ctx.area.cacheDir); !r) return fail(std::move(r.error()));
  if (auto r = ensureDir(ctx.fs, ctx.area.stageDir); !r) return fail(std::move(r.error()));

  const ChunkCache cache(FileEnv{ctx.fs, ctx.clock}, ctx.http, ctx.settings.baseURL,
                         ctx.area.cacheDir);
  auto planned =
      planUpdate(ctx.fs, *man, cache,
                 [&](std::span<const FileEntry> files, const std::vector<Chunk>& missing) {
                   return reuseInstalledChunks(ctx, cache, *man, files, missing);
                 });
  if (!planned) return fail(std::move(planned.error()));
  const UpdatePlan& plan = *planned;
  if (plan.files.empty()) {
    ctx.console.line("Already up to date (game data).");
    if (auto r = recordApplied(ctx, recordPath, *man, manifestName); !r)
      return fail(std::move(r.error()));
    trimCacheAfterSuccess(ctx, cache, plan, cacheLock);
    return {};
  }

  if (auto r = checkRoom(ctx.fs, ctx.fs.currentDir().value_or("."), ctx.area, plan); !r)
    return fail(std::move(r.error()));
  // Files are built in staging while their chunks arrive; they replace the installed ones
  // only after the whole download, in manifest order, so a failed download still leaves
  // every installed file as it was.
  StagingLine staging(cache, ctx.area.stageDir, plan, kBuildThreads);
  if (!plan.missing.empty()) {
    ctx.console.line("Prefetch chunks: " + std::to_string(plan.missing.size()));
    auto ticker =
        ctx.newProgressTicker ? ctx.newProgressTicker() : std::make_shared<IntervalTicker>();
    auto fetched = prefetchChunks(
        plan.missing, InFlight{.requests = ctx.settings.requestsInFlight},
        [&staging](const Chunk& c) { return staging.fetch(c); }, ctx.console, *ticker);
    if (!fetched) return fetched;
  }
  staging.downloadsEnded();

  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    ctx.console.line("update: " + plan.files[i].path);
    if (auto r = staging.install(i); !r) return fail(std::move(r.error()));
  }
  if (auto r = recordApplied(ctx, recordPath, *man, manifestName); !r)
    return fail(std::move(r.error()));
  trimCacheAfterSuccess(ctx, cache, plan, cacheLock);
  return {};
}

}  // namespace vesk
