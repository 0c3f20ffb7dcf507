#include "publish/chunk_store.h"

#include "common/chunk_layout.h"
#include "common/path.h"
#include "publish/file_io.h"

namespace vesk::publish {

std::string chunkPath(const std::string& root, const std::string& hash) {
  return joinPath({root, "chunks", chunkFanOut(hash), hash});
}

Result<bool> ChunkStore::put(const std::string& hash, std::span<const std::uint8_t> bytes) {
  const std::string path = chunkPath(root_, hash);
  auto exists = pathExists(fs_, path);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) return false;
  if (auto r = ensureDir(fs_, parentDir(path)); !r) return fail(std::move(r.error()));
  if (auto r = writeFileAtomic(fs_, path, bytes); !r) return fail(std::move(r.error()));
  return true;
}

}  // namespace vesk::publish
