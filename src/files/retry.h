// File operations that wait out locked files and clear read-only ones: the game or another
// program may hold an installed file open, and installed files may carry the read-only
// attribute. Used by the chunk cache and by installation.
//
// Each failed attempt that is retried is followed by a pause through the clock, the last
// attempt's included. The pause doubles while the pause just taken is below a threshold
// (1 s for rename and remove, 0.5 s for open), so 50 ms settles at 1.6 s and 25 ms at 0.8 s.
// Errors are passed on as the file system gave them. No state is kept between calls; calls
// on different paths may run on several threads at once.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"
#include "files/file_env.h"

namespace vesk {

// How long an operation keeps trying: how many attempts, and the pause after the first
// failed one (the pauses then double as said above).
struct RetryPolicy {
  int attempts = 1;
  std::chrono::nanoseconds firstPause{0};
};

// Replacing an installed file, or moving a file into place, that the game or another program
// may hold open for a while: 30 attempts from 50 ms, 41.55 s of pauses in all.
inline constexpr RetryPolicy kReplaceInstalled{30, std::chrono::milliseconds(50)};
// Removing a file of the updater's own that is no longer needed (a staging, ".part" or copy
// file); a failure is mostly passed over: 10 attempts from 50 ms, 9.55 s.
inline constexpr RetryPolicy kCleanUp{10, std::chrono::milliseconds(50)};
// Opening a cached chunk that a scanner may hold for a moment: 20 attempts from 25 ms,
// 12.775 s.
inline constexpr RetryPolicy kOpenCachedChunk{20, std::chrono::milliseconds(25)};

// Makes path writable again: a missing file or one whose owner-write bit (0200) is already
// present is left alone; otherwise owner write is added to its permission bits.
Result<void> removeReadOnly(const FileEnv& env, const std::string& path);

// Renames src onto dst, replacing it. A sharing violation or access denied (after clearing
// a read-only dst) is retried; a rename between volumes, or one still failing when the
// attempts are used up, is done by moveFileCrossDevice and its result returned. Any other
// error is returned at once. dst is never removed on the way: it is replaced in one rename.
Result<void> retryRename(const FileEnv& env, const std::string& src, const std::string& dst,
                         RetryPolicy policy);

// The waiting part of retryRename alone, for a src that already lies beside dst: the same
// retries of a locked or read-only dst, but no copying. A rename between volumes fails at
// once, and one still failing when the attempts are used up returns its last error.
Result<void> retryRenameInPlace(const FileEnv& env, const std::string& src, const std::string& dst,
                                RetryPolicy policy);

// Removes path; a missing file, or one in a missing folder, is success at once. A sharing
// violation or access denied (after clearing read-only) is retried; when the attempts are
// used up the last such error is returned.
Result<void> retryRemove(const FileEnv& env, const std::string& path, RetryPolicy policy);

// Opens path for reading, retrying sharing violations only; any other error, and the last
// sharing violation when the attempts are used up, is returned with no file.
Result<FilePtr> openWithRetry(const FileEnv& env, const std::string& path, RetryPolicy policy);

}  // namespace vesk
