#include "driver/self_update.h"

#include <algorithm>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/path.h"
#include "driver/cache_steps.h"
#include "driver/self_check.h"
#include "files/retry.h"
#include "install/assemble.h"
#include "plan/plan.h"
#include "platform/child_process.h"
#include "platform/read_hash.h"
#include "report/report.h"
#include "transfer/prefetch.h"

namespace vesk {
namespace {

Result<std::string> digestOf(FileSystem& fs, const std::string& path) {
  auto file = fs.openRead(path);
  if (!file) return fail(std::move(file.error()));
  auto digest = hashFile(**file);
  (void)(*file)->close();
  return digest;
}

// The file name of a native path (the part after its last separator).
std::string fileNameOf(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Fetches what the cache lacks of fe's chunks, after looking for them in the installed
// files (the running executable among them), as a run does for its files.
Result<void> gatherChunks(RunContext& ctx, const ChunkCache& cache, const Manifest& man,
                          const FileEntry& fe) {
  auto missing = missingChunks([&cache](const std::string& h) { return cache.has(h); },
                               std::span<const FileEntry>(&fe, 1));
  if (!missing) return fail(std::move(missing.error()));
  if (missing->empty()) return {};
  const std::unordered_set<std::string> found =
      reuseInstalledChunks(ctx, cache, man, std::span<const FileEntry>(&fe, 1), *missing);
  std::erase_if(*missing, [&](const Chunk& c) { return found.contains(c.sha256); });
  if (missing->empty()) return {};
  auto ticker =
      ctx.newProgressTicker ? ctx.newProgressTicker() : std::make_shared<IntervalTicker>();
  return prefetchChunks(
      *missing, InFlight{.requests = ctx.settings.requestsInFlight},
      [&cache](const Chunk& c) -> Result<void> {
        auto stored = cache.fetch(c);
        if (!stored) return fail(std::move(stored.error()));
        return {};
      },
      ctx.console, *ticker);
}

// Makes the new executable at fresh ready to take the running one's place: executable,
// on the disk, and checked (size, digest, and the version it reports when started).
Result<void> readyFresh(const FileEnv& env, const SelfInfo& info, const std::string& fresh,
                        const SelfCheck& check) {
  if (auto r = env.fs.chmod(fresh, 0755); !r) return r;
  // Flushed before it can take the running one's place, so a power cut after the swap
  // cannot leave the updater's file torn.
  auto file = env.fs.reopen(fresh);
  if (!file) return fail(std::move(file.error()));
  auto synced = (*file)->sync();
  auto closed = (*file)->close();
  if (!synced) return synced;
  if (!closed) return closed;

  auto st = env.fs.stat(fresh);
  if (!st) return fail(std::move(st.error()));
  if (static_cast<std::int64_t>(st->size) != info.size) {
    return fail("the new updater has " + std::to_string(st->size) + " bytes, the release names " +
                std::to_string(info.size));
  }
  auto digest = digestOf(env.fs, fresh);
  if (!digest) return fail(std::move(digest.error()));
  if (*digest != info.sha256) return fail("the new updater's digest differs from the release's");
  auto version = check(fresh);
  if (!version) return fail(std::move(version.error()));
  if (*version != info.version) {
    return fail("the new updater reports version " + *version + ", the release names " +
                info.version);
  }
  return {};
}

}  // namespace

Result<std::string> checkExecutableStarts(const std::string& path) {
  constexpr char kContext[] = "the new updater does not start";
  auto ran = runChild(path, {{kSelfCheckVariable, "1"}}, ChildLimits{});
  if (!ran) return fail(Error::wrap(kContext, std::move(ran.error())));
  if (ran->exitCode != 0) {
    return fail(std::string(kContext) + ": it ended with status " + std::to_string(ran->exitCode));
  }
  auto version = reportedVersion(ran->out);
  if (!version) return fail(std::string(kContext) + ": it reported no version");
  return *version;
}

void clearSelfUpdateLeftovers(const FileEnv& env, const std::string& runningExe) {
  for (const char* suffix : {kNewExecutableSuffix, kOldExecutableSuffix}) {
    (void)retryRemove(env, runningExe + suffix, kCleanUp);
  }
}

Result<void> swapExecutable(const FileEnv& env, const std::string& fresh, const std::string& exe,
                            SwapMode mode) {
  // Renames only, never the copying fallback: a copy onto the running path could leave it
  // torn.
  if (mode == SwapMode::kOneRename) return retryRenameInPlace(env, fresh, exe, kReplaceInstalled);
  const std::string aside = exe + kOldExecutableSuffix;
  if (auto r = retryRenameInPlace(env, exe, aside, kReplaceInstalled); !r) return r;
  auto in = retryRenameInPlace(env, fresh, exe, kReplaceInstalled);
  if (in) return {};
  if (auto back = retryRenameInPlace(env, aside, exe, kReplaceInstalled); !back) {
    return fail(Error::wrap(in.error().message() + "; and putting the old one back",
                            std::move(back.error())));
  }
  return in;
}

Result<bool> updateSelf(RunContext& ctx, const ChunkCache& cache, const Manifest& man,
                        const SelfUpdateEnv& self) {
  if (!man.self || man.self->chunks.empty()) return false;
  const SelfInfo& info = *man.self;
  const FileEnv env{ctx.fs, ctx.clock};
  auto current = digestOf(ctx.fs, self.runningExe);
  if (!current) return fail(Error::wrap("hash the running updater", std::move(current.error())));
  if (*current == info.sha256) return false;

  ctx.console.line("Updating the updater: " + ctx.settings.updaterVersion + " -> " + info.version);
  // Named after the running executable, which is also where seeding looks for its chunks
  // (the game folder is its folder).
  const FileEntry fe{fileNameOf(self.runningExe), info.size, info.sha256, info.chunks, ""};
  if (auto r = gatherChunks(ctx, cache, man, fe); !r) return fail(std::move(r.error()));
  auto staged = buildStaged(env, cache, ctx.area.stageDir, fe, DamagedChunks::kDrop);
  if (!staged) return fail(std::move(staged.error()));

  // Beside the running executable, so the swap is a rename on one volume (staging on
  // another volume is copied here and flushed), and the file checked is the file installed.
  const std::string fresh = self.runningExe + kNewExecutableSuffix;
  if (auto r = retryRename(env, *staged, fresh, kReplaceInstalled); !r) {
    discardStaged(env, *staged);
    return fail(std::move(r.error()));
  }
  auto ready = readyFresh(env, info, fresh, self.check);
  if (ready) ready = swapExecutable(env, fresh, self.runningExe, self.swap);
  if (!ready) {
    (void)retryRemove(env, fresh, kCleanUp);
    return fail(std::move(ready.error()));
  }
  ctx.console.line("Updated the updater to " + info.version + "; it runs from the next start");
  return true;
}

void selfUpdateStep(RunContext& ctx, const ChunkCache& cache, const Manifest& man) {
  if (!man.self || man.self->chunks.empty()) return;
  auto exe = ctx.fs.executablePath();
  Result<bool> updated =
      exe ? updateSelf(ctx, cache, man, SelfUpdateEnv{*exe})
          : Result<bool>(fail(Error::wrap("find the running updater", std::move(exe.error()))));
  if (updated) return;
  const std::string line = "Could not update the updater: " + updated.error().message();
  ctx.console.line(line);
  writeErrorLog(ctx.fs, ctx.clock, ctx.game.own(kCrashLogName), line);
}

}  // namespace vesk
