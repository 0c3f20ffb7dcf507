#include "driver/run.h"

#include <string>

#include "driver/game_lock.h"
#include "driver/plan.h"
#include "install/assemble.h"
#include "platform/working_area_dir.h"
#include "release/authenticate.h"
#include "release/discovery.h"
#include "transfer/chunk_cache.h"
#include "transfer/prefetch.h"

namespace vesk {
namespace {

void printBanner(RunContext& ctx) {
  Console& out = ctx.console;
  out.line("VESK Updater");
  out.line("Base : " + ctx.settings.baseURL);
  out.line("Temp : " + ctx.area.tempRoot);
  const std::string& version = ctx.settings.updaterVersion;
  if (!version.empty() && version != "1.1.0") out.line("This updater version: " + version);
  out.line("");
}

}  // namespace

Result<void> run(RunContext& ctx) {
  printBanner(ctx);
  // Held until the run returns, so a second updater in this folder neither plans against
  // files that are being replaced nor replaces them itself.
  auto lock = lockGameFolder(ctx.fs, ctx.clock);
  if (!lock) return fail(lock.error());

  auto release = fetchVersionedManifest(ctx.client(), ctx.settings.baseURL);
  if (!release) return fail(release.error());
  ctx.console.line("Using manifest: " + release->manifestName);
  return updateFromManifest(ctx, release->manifestBytes, release->sigB64);
}

Result<void> updateFromManifest(RunContext& ctx, std::string_view manifestBytes,
                                std::string_view sigB64) {
  auto man = authenticateManifest(manifestBytes, sigB64, ctx.settings.embeddedPubKey);
  if (!man) return fail(man.error());
  ctx.console.line("Remote game version: " + man->Version);

  // Everything that can refuse the manifest outright comes before the first folder is made.
  if (auto r = checkManifestPaths(*man); !r) return r;
  if (auto r = ensurePrivateDir(ctx.area.tempRoot); !r) return r;
  if (auto r = ensureDir(ctx.fs, ctx.area.cacheDir); !r) return r;
  if (auto r = ensureDir(ctx.fs, ctx.area.stageDir); !r) return r;

  const std::vector<needFile> needs = selectFiles(ctx.fs, *man);
  if (needs.empty()) {
    ctx.console.line("Already up to date (game data).");
    return {};
  }
  auto missing = missingChunks(ctx.fs, needs, ctx.area.cacheDir);
  if (!missing) return fail(missing.error());

  ChunkCache cache{FileEnv{ctx.fs, ctx.clock}, ctx.client(), ctx.settings.baseURL,
                   ctx.area.cacheDir};
  if (!missing->empty()) {
    ctx.console.line("Prefetch chunks: " + std::to_string(missing->size()));
    auto ticker =
        ctx.newProgressTicker ? ctx.newProgressTicker() : std::make_shared<IntervalTicker>();
    ctx.reporters.push_back(ticker);
    auto fetched = prefetchChunks(
        *missing, ctx.settings.parallel,
        [&cache](const ChunkRef& c) { return downloadChunkToCache(cache, c); }, ctx.console,
        ticker);
    if (!fetched) return fetched;
  }

  for (const needFile& need : needs) {
    ctx.console.line("update: " + need.F.Path);
    if (auto r = assembleAndReplace(cache, ctx.area.stageDir, need.F); !r) return r;
  }
  return {};
}

}  // namespace vesk
