#include "driver/run.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driver/cache_steps.h"
#include "driver/game_lock.h"
#include "driver/leftover_steps.h"
#include "driver/self_update.h"
#include "install/room_check.h"
#include "install/staging_line.h"
#include "plan/plan.h"
#include "plan/release_record.h"
#include "release/authenticate.h"
#include "release/discovery.h"
#include "release/kept_manifest.h"
#include "transfer/chunk_cache.h"
#include "transfer/origin_order.h"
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
  for (const std::string& mirror : ctx.settings.mirrorURLs) out.line("Mirror : " + mirror);
  out.line("Temp : " + ctx.area.tempRoot);
  const std::string& version = ctx.settings.updaterVersion;
  if (!version.empty() && version != kVersionWithoutBannerLine)
    out.line("This updater version: " + version);
  out.line("");
}

// The release this game folder was last updated to, read when first asked for and then
// kept for the run. A record that is there but cannot be read is reported and counts as
// none: refusing every release for it would leave the player stuck, and the next completed
// run writes it anew.
class AppliedRelease {
 public:
  explicit AppliedRelease(RunContext& ctx)
      : ctx_(ctx), path_(ctx.game.own(kReleaseRecordName)) {}
  const std::string& path() const { return path_; }
  const std::optional<ReleaseRecord>& get() {
    if (read_) return *read_;
    auto applied = readReleaseRecord(ctx_.fs, path_);
    if (!applied)
      ctx_.console.line("Ignoring the unreadable release record: " + applied.error().message());
    read_.emplace(applied ? *applied : std::nullopt);
    return *read_;
  }

 private:
  RunContext& ctx_;
  const std::string path_;
  std::optional<std::optional<ReleaseRecord>> read_;
};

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

// A manifest's bytes at most this long are held while the plan is built, and larger ones
// written to the kept copy before it: at a million chunks (210 MB of bytes) holding them
// would raise the run's peak by a quarter.
constexpr std::size_t kHeldThroughPlanAtMost = std::size_t{16} << 20;

// Puts a fetched manifest's bytes into the kept copy, and lets go of them, at the right
// moment of the run: once the room check has passed or the plan has found nothing to
// install, so that a run refused for room adds nothing of its own to a full disk and the
// check measures the disk as the player left it. Bytes held from an earlier run are let go
// at once: they are kept already.
class ManifestKeeping {
 public:
  ManifestKeeping(KeptManifest& kept, DiscoveredManifest& release)
      : kept_(kept), release_(release) {
    if (release_.held) letGo();
  }

  // The working area is there, and the plan is about to be built.
  void beforePlan() {
    if (release_.manifestBytes.size() > kHeldThroughPlanAtMost) keep();
  }
  // The room the run needs is there, or it needs none.
  void roomSettled() { keep(); }

 private:
  // Keeping is worth a download to the next run, no more: a copy that cannot be written
  // leaves the next run to fetch.
  void keep() {
    if (done_) return;
    (void)kept_.keep(release_.manifestURL, release_.validators, release_.manifestBytes);
    letGo();
  }
  void letGo() {
    std::string().swap(release_.manifestBytes);
    done_ = true;
  }

  KeptManifest& kept_;
  DiscoveredManifest& release_;
  bool done_ = false;
};

// The discovered manifest, authenticated. Held bytes that do not pass with the signature
// the server gives now (a damaged copy, or a server whose validators stayed while the
// manifest changed) are dropped, and the manifest is fetched whole, once, and checked.
Result<Manifest> authenticateDiscovered(RunContext& ctx, DiscoveredManifest& release,
                                        KeptManifest& kept) {
  auto man =
      authenticateManifest(release.manifestBytes, release.sigB64, ctx.settings.embeddedPubKey);
  if (man || !release.held) return man;
  // Should the record stay, the next run only does the same again.
  (void)kept.drop();
  if (auto r = refetchManifest(ctx.http, release); !r) return fail(std::move(r.error()));
  return authenticateManifest(release.manifestBytes, release.sigB64, ctx.settings.embeddedPubKey);
}

// Everything that can refuse an authenticated manifest outright, before the first folder is
// made: its paths, and a release older than the one the game folder records.
Result<void> screenRelease(const Manifest& man, std::string_view manifestName,
                           AppliedRelease& applied) {
  if (auto r = checkManifestPaths(man); !r) return fail(std::move(r.error()));
  return checkNotOlder(man, manifestName, applied.get());
}

// The plan of the run on man, one step after another: the files the run looks at, those of
// them that differ from their installed copies, the chunks of those that the cache lacks,
// less what the installed files give (reuseInstalledChunks, only when some are lacking),
// and where each chunk goes.
Result<UpdatePlan> planRun(RunContext& ctx, const ChunkCache& cache, const Manifest& man) {
  const std::vector<const FileEntry*> planned = plannedFiles(ctx.fs, ctx.game, man);
  std::vector<FileEntry> files = selectFiles(ctx.fs, ctx.game, planned);
  auto missing = missingChunks([&cache](const std::string& h) { return cache.has(h); }, files);
  if (!missing) return fail(std::move(missing.error()));
  if (!missing->empty()) {
    const std::unordered_set<std::string> found =
        reuseInstalledChunks(ctx, cache, man, files, *missing);
    std::erase_if(*missing, [&](const Chunk& c) { return found.contains(c.sha256); });
  }
  return UpdatePlan::of(std::move(files), std::move(*missing), chunksKeptInCache(man, planned));
}

// The run from a manifest that passed screenRelease on; keeping, when given, is told how far
// it got. Chunks come from origins, in their order (the first gives the manifest).
Result<void> updateTo(RunContext& ctx, const Manifest& man, std::string_view manifestName,
                      ManifestKeeping* keeping, const std::string& recordPath,
                      std::vector<std::string> origins) {
  clearTemporaryCopies(ctx, man);
  if (auto exe = ctx.fs.executablePath()) clearSelfUpdateLeftovers({ctx.fs, ctx.clock}, *exe);
  if (auto r = ctx.fs.makePrivateDir(ctx.area.tempRoot); !r) return fail(std::move(r.error()));
  if (keeping) keeping->beforePlan();
  // Held to the end of the run, so no other run's trim takes chunks this one plans with.
  FileLock cacheLock = shareChunkCache(ctx);
  if (auto r = ensureDir(ctx.fs, ctx.area.cacheDir); !r) return fail(std::move(r.error()));
  if (auto r = ensureDir(ctx.fs, ctx.area.stageDir); !r) return fail(std::move(r.error()));

  const ChunkCache cache(FileEnv{ctx.fs, ctx.clock}, ctx.http,
                         std::make_shared<OriginOrder>(std::move(origins)), ctx.area.cacheDir);
  auto planned = planRun(ctx, cache, man);
  if (!planned) return fail(std::move(planned.error()));
  const UpdatePlan& plan = *planned;
  if (plan.files.empty()) {
    if (keeping) keeping->roomSettled();
    ctx.console.line("Already up to date (game data).");
    if (auto r = recordApplied(ctx, recordPath, man, manifestName); !r)
      return fail(std::move(r.error()));
    // The game's part is complete; the updater's own follows and never fails the run.
    selfUpdateStep(ctx, cache, man);
    trimCacheAfterSuccess(ctx, cache, plan, cacheLock);
    return {};
  }

  if (auto r = checkRoom(ctx.fs, ctx.game.dir(), ctx.area, plan); !r)
    return fail(std::move(r.error()));
  if (keeping) keeping->roomSettled();
  // Files are built in staging while their chunks arrive; they replace the installed ones
  // only after the whole download, in manifest order, so a failed download still leaves
  // every installed file as it was.
  StagingLine staging(FileEnv{ctx.fs, ctx.clock}, cache, ctx.game, ctx.area.stageDir, plan,
                      kBuildThreads);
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
  if (auto r = recordApplied(ctx, recordPath, man, manifestName); !r)
    return fail(std::move(r.error()));
  selfUpdateStep(ctx, cache, man);
  trimCacheAfterSuccess(ctx, cache, plan, cacheLock);
  return {};
}

// One origin's release that passed every check: discovered, authenticated and screened.
struct AcceptedRelease {
  std::string origin;
  DiscoveredManifest release;
  Manifest man;
};

// The release origin offers, checked. announce prints "Using manifest:" and "Remote game
// version:" as each step gets there, as a build without mirrors always has.
Result<AcceptedRelease> releaseFrom(RunContext& ctx, const std::string& origin, KeptManifest& kept,
                                    AppliedRelease& applied, bool announce) {
  auto release = fetchVersionedManifest(ctx.http, origin, DocumentLimits{},
                                        [&](std::string_view url) { return kept.find(url); });
  if (!release) return fail(std::move(release.error()));
  if (announce) ctx.console.line("Using manifest: " + release->manifestName);
  auto man = authenticateDiscovered(ctx, *release, kept);
  if (!man) return fail(std::move(man.error()));
  if (announce) ctx.console.line("Remote game version: " + man->version);
  if (auto r = screenRelease(*man, release->manifestName, applied); !r)
    return fail(std::move(r.error()));
  return AcceptedRelease{origin, std::move(*release), std::move(*man)};
}

// The first release of the base and then the mirrors, in order, that passes every check. An
// origin passed over is named with its reason; when none passes, the error names each.
Result<AcceptedRelease> firstAcceptedRelease(RunContext& ctx, const std::vector<std::string>& origins,
                                             KeptManifest& kept, AppliedRelease& applied) {
  if (origins.size() == 1) return releaseFrom(ctx, origins.front(), kept, applied, true);
  std::string failures;
  for (const std::string& origin : origins) {
    auto got = releaseFrom(ctx, origin, kept, applied, false);
    if (got) {
      ctx.console.line("Using manifest: " + got->release.manifestName + " (" + origin + ")");
      ctx.console.line("Remote game version: " + got->man.version);
      return got;
    }
    ctx.console.line("Passing over " + origin + ": " + got.error().message());
    if (!failures.empty()) failures += " | ";
    failures += origin + ": " + got.error().message();
  }
  return fail("no origin offers a release that passes its checks: " + failures);
}

}  // namespace

Result<void> run(RunContext& ctx) {
  printBanner(ctx);
  // Held until the run returns, so a second updater in this folder neither plans against
  // files that are being replaced nor replaces them itself.
  auto lock = lockGameFolder(ctx.fs, ctx.game, ctx.clock);
  if (!lock) return fail(std::move(lock.error()));

  std::vector<std::string> origins{ctx.settings.baseURL};
  origins.insert(origins.end(), ctx.settings.mirrorURLs.begin(), ctx.settings.mirrorURLs.end());
  KeptManifest kept(ctx.fs, ctx.area.keptDir, DocumentLimits{}.manifest);
  AppliedRelease applied(ctx);
  auto accepted = firstAcceptedRelease(ctx, origins, kept, applied);
  if (!accepted) return fail(std::move(accepted.error()));
  ManifestKeeping keeping(kept, accepted->release);
  return updateTo(ctx, accepted->man, accepted->release.manifestName, &keeping, applied.path(),
                  OriginOrder::startingWith(accepted->origin, origins));
}

Result<void> updateFromManifest(RunContext& ctx, std::string manifestBytes, std::string_view sigB64,
                                std::string_view manifestName) {
  auto man = authenticateManifest(manifestBytes, sigB64, ctx.settings.embeddedPubKey);
  // The records hold all the run needs of the manifest; its bytes (a few hundred megabytes
  // for a game of a million chunks) go before the plan is built.
  std::string().swap(manifestBytes);
  if (!man) return fail(std::move(man.error()));
  ctx.console.line("Remote game version: " + man->version);
  AppliedRelease applied(ctx);
  if (auto r = screenRelease(*man, manifestName, applied); !r) return fail(std::move(r.error()));
  return updateTo(ctx, *man, manifestName, nullptr, applied.path(), {ctx.settings.baseURL});
}

}  // namespace vesk
