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
  for (const Chunk& c : fe.chunks) {
    if (!checked.insert(c.sha256).second) continue;
    const std::string path = chunkCachePath(cache.cacheDir, c.sha256);
    auto info = cache.files.fs.stat(path);
    if (!info || info->isDir) continue;
    auto in = cache.files.fs.openRead(path);
    if (!in) continue;
    Sha256 digest;
    bool readOk = copyInto(**in, nullptr, digest, buf).has_value();
    (void)(*in)->close();
    if (readOk && digest.finishHex() != c.sha256) (void)cache.files.fs.remove(path);
  }
}

}  // namespace

Result<FilePtr> openCachedChunk(const ChunkCache& cache, const Chunk& c) {
  const std::string path = chunkCachePath(cache.cacheDir, c.sha256);
  if (!chunkPresent(cache.files.fs, path)) {
    auto d = downloadChunkToCache(cache, ChunkRef{c.sha256, c.size, c.compressedSize});
    if (!d) return fail(std::move(d.error()));
  }
  return openWithRetry(cache.files, path, kOpenCachedChunk);
}

Result<std::string> buildStaged(const ChunkCache& cache, const std::string& stageDir,
                                const FileEntry& fe, DamagedChunks damaged) {
  const FileEnv& env = cache.files;
  const std::string tmp = uniquePartPath(joinPath({stageDir, manifestToNative(fe.path)}));

  if (auto r = ensureDir(env.fs, parentDir(tmp)); !r) return fail(std::move(r.error()));
  auto created = env.fs.create(tmp);
  if (!created) return fail(std::move(created.error()));
  FilePtr out = std::move(*created);

  // Every failure from here on closes and removes the staging file.
  auto abandon = [&](Error e) -> Result<std::string> {
    (void)out->close();
    discardStaged(env, tmp);
    return fail(std::move(e));
  };

  std::vector<std::uint8_t> buffer(kCopyBuffer);
  Sha256 digest;
  for (const Chunk& c : fe.chunks) {
    auto in = openCachedChunk(cache, c);
    if (!in) return abandon(std::move(in.error()));
    auto copied = copyInto(**in, out.get(), digest, buffer);
    (void)(*in)->close();
    if (!copied) return abandon(std::move(copied.error()));
  }

  if (digest.finishHex() != fe.sha256) {
    auto failed = abandon(Error("file " + fe.path + " hash mismatch"));
    if (damaged == DamagedChunks::kDrop) dropDamagedChunks(cache, fe, buffer);
    return failed;
  }
  if (auto c = out->close(); !c) {
    discardStaged(env, tmp);
    return fail(std::move(c.error()));
  }
  return tmp;
}

Result<void> moveIntoPlace(const FileEnv& env, const std::string& staged, const FileEntry& fe) {
  const std::string dst = manifestToNative(fe.path);
  // The installed file is never removed first: the rename replaces it in one step (waiting
  // out a lock or a read-only attribute), so a failure or a kill at any moment leaves it
  // with its old content or its new content.
  if (auto r = ensureDir(env.fs, parentDir(dst)); !r) return r;
  return retryRename(env, staged, dst, kReplaceInstalled);
}

Result<void> replaceInstalled(const FileEnv& env, const std::string& staged,
                              const FileEntry& fe) {
  auto moved = moveIntoPlace(env, staged, fe);
  if (!moved) discardStaged(env, staged);
  return moved;
}

void discardStaged(const FileEnv& env, const std::string& staged) {
  (void)retryRemove(env, staged, kCleanUp);
}

Result<void> assembleAndReplace(const ChunkCache& cache, const std::string& stageDir,
                                const FileEntry& fe) {
  auto staged = buildStaged(cache, stageDir, fe, DamagedChunks::kDrop);
  if (!staged) return fail(std::move(staged.error()));
  return replaceInstalled(cache.files, *staged, fe);
}

}  // namespace vesk
