#include "install/assemble.h"

#include <array>
#include <set>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "files/retry.h"
#include "platform/part_path.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kCopyBuffer = 256 * 1024;

// Streams everything from `in` into `out` (when given) and the digest.
Result<void> copyInto(File& in, File* out, Sha256& digest, std::span<std::uint8_t> buf) {
  for (;;) {
    auto n = in.read(buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return {};
    auto piece = buf.first(*n);
    if (out != nullptr) {
      if (auto w = out->write(piece); !w) return w;
    }
    digest.update(piece);
  }
}

// Removes cached chunks of fe whose bytes do not hash to their name. Best effort.
void dropDamagedChunks(const ChunkCache& cache, const FileEntry& fe, std::span<std::uint8_t> buf) {
  std::set<std::string> checked;
  for (const Chunk& c : fe.Chunks) {
    if (!checked.insert(c.SHA256).second) continue;
    const std::string path = chunkCachePath(cache.cacheDir, c.SHA256);
    auto info = cache.files.fs.stat(path);
    if (!info || info->isDir) continue;
    auto in = cache.files.fs.openRead(path);
    if (!in) continue;
    Sha256 digest;
    bool read_ok = copyInto(**in, nullptr, digest, buf).has_value();
    (void)(*in)->close();
    if (read_ok && digest.finishHex() != c.SHA256) (void)cache.files.fs.remove(path);
  }
}

}  // namespace

Result<void> assembleAndReplace(const ChunkCache& cache, const std::string& stageDir,
                                const FileEntry& fe) {
  const FileEnv& env = cache.files;
  const std::string dst = manifestToNative(fe.Path);
  const std::string tmp = uniquePartPath(joinPath({stageDir, dst}));

  if (auto r = ensureDir(env.fs, parentDir(tmp)); !r) return r;
  auto created = env.fs.create(tmp);
  if (!created) return fail(std::move(created.error()));
  FilePtr out = std::move(*created);

  // Every failure from here on closes and removes the staging file.
  auto abandon = [&](Error e) -> Result<void> {
    (void)out->close();
    (void)retryRemove(env, tmp, 10, milliseconds(50));
    return fail(std::move(e));
  };

  std::vector<std::uint8_t> buffer(kCopyBuffer);
  Sha256 digest;
  for (const Chunk& c : fe.Chunks) {
    const std::string path = chunkCachePath(cache.cacheDir, c.SHA256);
    if (!chunkPresent(env.fs, path)) {
      auto d = downloadChunkToCache(cache, ChunkRef{c.SHA256, c.Size});
      if (!d) return abandon(std::move(d.error()));
    }
    auto in = openWithRetry(env, path, 20, milliseconds(25));
    if (!in) return abandon(std::move(in.error()));
    auto copied = copyInto(**in, out.get(), digest, buffer);
    (void)(*in)->close();
    if (!copied) return abandon(std::move(copied.error()));
  }

  if (digest.finishHex() != fe.SHA256) {
    Result<void> failed = abandon(Error("file " + fe.Path + " hash mismatch"));
    dropDamagedChunks(cache, fe, buffer);
    return failed;
  }

  // On the disk before it replaces anything, so not even a power cut after the rename can
  // leave the installed path without its data.
  if (auto synced = out->sync(); !synced) return abandon(std::move(synced.error()));
  if (auto c = out->close(); !c) {
    (void)retryRemove(env, tmp, 10, milliseconds(50));
    return c;
  }
  // The installed file is never removed first: the rename replaces it in one step (waiting
  // out a lock or a read-only attribute), so a failure or a kill at any moment leaves it
  // with its old content or its new content.
  if (auto r = ensureDir(env.fs, parentDir(dst)); !r) {
    (void)retryRemove(env, tmp, 10, milliseconds(50));
    return r;
  }
  if (auto r = retryRename(env, tmp, dst, 30, milliseconds(50)); !r) {
    (void)retryRemove(env, tmp, 10, milliseconds(50));
    return r;
  }
  return {};
}

}  // namespace vesk
