#include "install/assemble.h"

#include <algorithm>
#include <set>

#include "common/path.h"
#include "common/sha256.h"
#include "files/retry.h"
#include "platform/part_path.h"
#include "platform/read_hash.h"

namespace vesk {
namespace {}  // namespace

Error stagedHashMismatch(const FileEntry& fe) {
  return Error("file " + fe.path + " hash mismatch");
}

Result<bool> writeStaged(const ChunkCache& cache, File& out, const FileEntry& fe,
                         const std::vector<bool>& placed) {
  // No larger than the file's largest chunk: most files of a game are a few KiB, and a
  // buffer of full size for each costs more than the copy itself. A chunk of unknown size
  // gets the full one.
  std::uint64_t largest = 1;
  for (const Chunk& c : fe.chunks) {
    largest = std::max(largest, c.size > 0 ? static_cast<std::uint64_t>(c.size) : kStreamBufferSize);
  }
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBufferSize, largest)));
  Sha256 digest;
  std::uint64_t offset = 0;
  const ByteSink writeOut = [&](std::span<const std::uint8_t> piece) -> Result<void> {
    if (auto w = out.writeAt(offset, piece); !w) return fail(std::move(w.error()));
    offset += piece.size();
    return {};
  };
  for (std::size_t k = 0; k < fe.chunks.size(); ++k) {
    const Chunk& c = fe.chunks[k];
    if (k < placed.size() && placed[k]) {
      const auto size = static_cast<std::uint64_t>(c.size);
      if (auto r = streamRange(out, offset, size, buffer, &digest, nullptr); !r) {
        return fail(std::move(r.error()));
      }
      offset += size;
      continue;
    }
    auto in = cache.open(c);
    if (!in) return fail(std::move(in.error()));
    auto copied = streamFile(**in, buffer, &digest, &writeOut);
    (void)(*in)->close();
    if (!copied) return fail(std::move(copied.error()));
  }
  return digest.finishHex() == fe.sha256;
}

Result<std::string> buildStaged(const FileEnv& env, const ChunkCache& cache,
                                const std::string& stageDir, const FileEntry& fe,
                                DamagedChunks damaged) {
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

  auto written = writeStaged(cache, *out, fe, {});
  if (!written) return abandon(std::move(written.error()));
  if (!*written) {
    auto failed = abandon(stagedHashMismatch(fe));
    if (damaged == DamagedChunks::kDrop) {
      std::set<std::string_view> checked;
      for (const Chunk& c : fe.chunks) {
        if (checked.insert(c.sha256).second) cache.dropIfDamaged(c.sha256);
      }
    }
    return failed;
  }
  if (auto c = out->close(); !c) {
    discardStaged(env, tmp);
    return fail(std::move(c.error()));
  }
  return tmp;
}

Result<void> moveIntoPlace(const FileEnv& env, const GameFolder& game, const std::string& staged,
                           const FileEntry& fe) {
  const std::string dst = game.file(fe.path);
  // The installed file is never removed first: the rename replaces it in one step (waiting
  // out a lock or a read-only attribute), so a failure or a kill at any moment leaves it
  // with its old content or its new content.
  if (auto r = ensureDir(env.fs, parentDir(dst)); !r) return fail(std::move(r.error()));
  return retryRename(env, staged, dst, kReplaceInstalled);
}

void discardStaged(const FileEnv& env, const std::string& staged) {
  (void)retryRemove(env, staged, kCleanUp);
}

}  // namespace vesk
