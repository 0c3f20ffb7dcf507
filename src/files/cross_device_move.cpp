#include "files/cross_device_move.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/hex.h"
#include "files/retry.h"

namespace vesk {
namespace {

constexpr std::size_t kCopyBufferSize = 32 * 1024;

// A fresh name beside dst, so the final rename stays within dst's folder and volume.
std::string copyPathBeside(const std::string& dst) {
  std::random_device rd;
  std::uint8_t bytes[kCopyRandomDigits / 2];
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rd());
  return dst + "." + toHex(bytes) + std::string(kCopySuffix);
}

Result<void> copyAll(File& in, File& out) {
  std::vector<std::uint8_t> buf(kCopyBufferSize);
  for (;;) {
    auto n = in.read(buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return {};
    if (auto w = out.write(std::span<const std::uint8_t>(buf.data(), *n)); !w)
      return fail(std::move(w.error()));
  }
}

// The whole of in, on the disk in out: only such a copy may be renamed over a destination.
Result<void> writeDurably(File& in, File& out) {
  if (auto copied = copyAll(in, out); !copied) return fail(std::move(copied.error()));
  if (auto synced = out.sync(); !synced) return fail(std::move(synced.error()));
  return out.close();
}

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool isTemporaryCopyName(std::string_view name) {
  if (!name.ends_with(kCopySuffix)) return false;
  name.remove_suffix(kCopySuffix.size());
  // At least one character of the destination's own name before the dot.
  if (name.size() < kCopyRandomDigits + 2) return false;
  const std::string_view digits = name.substr(name.size() - kCopyRandomDigits);
  if (!std::all_of(digits.begin(), digits.end(), isLowerHex)) return false;
  return name[name.size() - kCopyRandomDigits - 1] == '.';
}

Result<void> moveFileCrossDevice(const FileEnv& env, const std::string& src,
                                 const std::string& dst) {
  auto in = env.fs.openRead(src);
  if (!in) return fail(std::move(in.error()));
  const std::string tmp = copyPathBeside(dst);
  auto out = env.fs.create(tmp);
  if (!out) {
    (void)(*in)->close();
    return fail(std::move(out.error()));
  }
  auto written = writeDurably(**in, **out);
  (void)(*out)->close();
  (void)(*in)->close();
  if (written) written = retryRenameInPlace(env, tmp, dst, kReplaceInstalled);
  if (!written) {
    (void)retryRemove(env, tmp, kCleanUp);
    return written;
  }
  return retryRemove(env, src, kCleanUp);
}

}  // namespace vesk
