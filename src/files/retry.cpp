#include "files/retry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "files/classify.h"
#include "files/cross_device_move.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kRenameRemoveThreshold = milliseconds(1000);
constexpr nanoseconds kOpenThreshold = milliseconds(500);

// The doubling pause schedule. The comparison is with the pause just taken, so the value
// passes the threshold once and stays there (50 ms ... 800 ms, then 1.6 s every time).
class Backoff {
 public:
  Backoff(Clock& clock, nanoseconds first, nanoseconds threshold)
      : clock_(clock), next_(first), threshold_(threshold) {}

  void pause() {
    clock_.sleep(next_);
    if (next_ < threshold_) next_ *= 2;
  }

 private:
  Clock& clock_;
  nanoseconds next_;
  nanoseconds threshold_;
};

// Callers always pass at least one attempt; fewer is taken as one, so an operation never
// reports success (or hands back no file without an error) without having tried.
int atLeastOne(int attempts) {
  return std::max(attempts, 1);
}

}  // namespace

Result<void> removeReadOnly(const FileEnv& env, const std::string& path) {
  auto info = env.fs.stat(path);
  if (!info) {
    if (isNotExist(info.error())) return {};
    return fail(std::move(info.error()));
  }
  if ((info->mode & 0200) != 0) return {};
  return env.fs.chmod(path, info->mode | 0200);
}

Result<void> retryRenameInPlace(const FileEnv& env, const std::string& src, const std::string& dst,
                                RetryPolicy policy) {
  Backoff backoff(env.clock, policy.firstPause, kRenameRemoveThreshold);
  std::optional<Error> last;
  for (int i = 0, n = atLeastOne(policy.attempts); i < n; ++i) {
    auto renamed = env.fs.rename(src, dst);
    if (renamed) return {};
    Error& err = renamed.error();
    if (isCrossDeviceError(err)) return renamed;
    const bool denied = isAccessDenied(err);
    if (denied) (void)removeReadOnly(env, dst);
    if (!denied && !isSharingViolation(err)) return renamed;
    backoff.pause();
    last = std::move(err);
  }
  return fail(std::move(*last));
}

Result<void> retryRename(const FileEnv& env, const std::string& src, const std::string& dst,
                         RetryPolicy policy) {
  auto renamed = retryRenameInPlace(env, src, dst, policy);
  if (renamed) return {};
  // Only a rename between volumes and one that waited in vain end with these errors; any
  // other failure is the rename's own answer and goes back unchanged.
  const Error& err = renamed.error();
  if (isCrossDeviceError(err) || isSharingViolation(err) || isAccessDenied(err)) {
    return moveFileCrossDevice(env, src, dst);
  }
  return renamed;
}

Result<void> retryRemove(const FileEnv& env, const std::string& path, RetryPolicy policy) {
  Backoff backoff(env.clock, policy.firstPause, kRenameRemoveThreshold);
  std::optional<Error> last;
  for (int i = 0, n = atLeastOne(policy.attempts); i < n; ++i) {
    auto removed = env.fs.remove(path);
    if (removed) return {};
    Error& err = removed.error();
    // Checked before access denied: a missing file needs no waiting.
    if (isNotExist(err)) return {};
    const bool denied = isAccessDenied(err);
    if (denied) (void)removeReadOnly(env, path);
    if (!denied && !isSharingViolation(err)) return removed;
    backoff.pause();
    last = std::move(err);
  }
  return fail(std::move(*last));
}

Result<FilePtr> openWithRetry(const FileEnv& env, const std::string& path, RetryPolicy policy) {
  Backoff backoff(env.clock, policy.firstPause, kOpenThreshold);
  std::optional<Error> last;
  for (int i = 0, n = atLeastOne(policy.attempts); i < n; ++i) {
    auto opened = env.fs.openRead(path);
    if (opened) return opened;
    if (!isSharingViolation(opened.error())) return opened;
    backoff.pause();
    last = std::move(opened.error());
  }
  return fail(std::move(*last));
}

}  // namespace vesk
