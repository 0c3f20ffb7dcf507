// The updater replacing its own executable with the one a release carries (the manifest's
// "self" with chunks), once the game files are in place.
//
// Only the running executable's own path is ever written (and two names beside it), never
// what the manifest's self.path says: that only tells which entry of the file list is the
// updater. The new executable is built in staging from its chunks as any file is (cache,
// seeding from installed files, downloads), moved beside the running one, flushed and
// checked there (size, digest, and that it starts and reports the version the release
// names), and only then takes the running one's place. The file at the running path is the
// whole old executable or the whole new one at every moment, but for the one between the two
// renames on Windows (see SwapMode), when the old one is whole beside it. A self-update that fails
// leaves the running executable as it was, and the next run tries again.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "driver/run_context.h"
#include "files/file_env.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

// Beside the running executable: the new one while it is checked, and (on Windows) the old
// one once the new one has its place. Both are removed by the next run.
inline constexpr char kNewExecutableSuffix[] = ".vesk-new";
inline constexpr char kOldExecutableSuffix[] = ".vesk-old";

// How the new executable takes the running one's place.
enum class SwapMode {
  // One rename replaces the running file's name (POSIX: the running image keeps its inode).
  kOneRename,
  // A running executable can be renamed but not replaced or removed (Windows): it goes aside
  // to <exe>.vesk-old, the new one is renamed to its path, and the old one is put back when
  // that fails.
  kAsideFirst,
};

#ifdef _WIN32
inline constexpr SwapMode kPlatformSwap = SwapMode::kAsideFirst;
#else
inline constexpr SwapMode kPlatformSwap = SwapMode::kOneRename;
#endif

// Starts the executable at path to be checked and gives the version it reports.
using SelfCheck = std::function<Result<std::string>(const std::string& path)>;

// The self-check of a real executable: run with kSelfCheckVariable set to "1", no
// arguments, for at most 20 s; it must end with status 0 having printed its version.
// Errors: "the new updater does not start: ...".
Result<std::string> checkExecutableStarts(const std::string& path);

struct SelfUpdateEnv {
  std::string runningExe;  // the running executable's full path
  SwapMode swap = kPlatformSwap;
  SelfCheck check = checkExecutableStarts;
};

// Removes what a self-update left beside runningExe (<exe>.vesk-new, <exe>.vesk-old). Best
// effort: a leftover that cannot be removed is tried again by the next run.
void clearSelfUpdateLeftovers(const FileEnv& env, const std::string& runningExe);

// Puts fresh (a checked executable beside exe) in exe's place as mode says. On failure exe
// holds the old executable.
Result<void> swapExecutable(const FileEnv& env, const std::string& fresh, const std::string& exe,
                            SwapMode mode);

// Brings the running executable to man.self when it carries chunks and its digest differs
// from the running one's: prints "Updating the updater: <old> -> <new>" first and, once
// the new executable has its place, "Updated the updater to <new>; it runs from the next
// start". Returns whether it was replaced. Every failure leaves the running executable
// whole and as it was, and removes what it made.
Result<bool> updateSelf(RunContext& ctx, const ChunkCache& cache, const Manifest& man,
                        const SelfUpdateEnv& self);

// The run's step after a completed update: updateSelf for the running executable. Never
// fails the run: a failure is one line, "Could not update the updater: <cause>", on the
// console and in the crash log.
void selfUpdateStep(RunContext& ctx, const ChunkCache& cache, const Manifest& man);

}  // namespace vesk
