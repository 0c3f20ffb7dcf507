// Storing a chunk in the cache. Every way a chunk gets there (a download, bytes found in
// an installed file) writes it through a ChunkPart: a ".part" file beside its cache path,
// named by uniquePartPath (ChunkCache::beginStore makes one), hashed as it is written and renamed
// into place only when its bytes hash to the chunk's name. So the cache never holds a chunk under
// another name than its own, and a reader never meets a half-written one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/sha256.h"
#include "files/file_env.h"

namespace vesk {

class ChunkPart {
 public:
  // Creates the ".part" file of the chunk whose cache path is dst; dst's folder must exist.
  static Result<ChunkPart> create(const FileEnv& env, std::string dst);

  ChunkPart(ChunkPart&&) noexcept = default;
  ChunkPart& operator=(ChunkPart&&) = delete;
  ChunkPart(const ChunkPart&) = delete;
  ChunkPart& operator=(const ChunkPart&) = delete;
  // A part neither committed nor abandoned is abandoned.
  ~ChunkPart();

  Result<void> write(std::span<const std::uint8_t> bytes);

  // Closes the file; a failure removes it (abandon) and is returned.
  Result<void> close();
  // Closes the file (if still open) and, when its bytes hash to hash, renames it onto the
  // cache path (waiting out a locked destination) and sets the entry's access and write
  // times to the clock's now: true. False when the bytes hash to something else. Anything
  // but true leaves no ".part" file behind.
  Result<bool> commit(std::string_view hash);
  // Closes and removes the ".part" file (best effort). Harmless when done already.
  void abandon();

 private:
  ChunkPart(const FileEnv& env, std::string dst, std::string tmp, FilePtr out);

  FileEnv env_;
  std::string dst_;
  std::string tmp_;
  FilePtr out_;
  std::unique_ptr<Sha256> digest_;
  bool settled_ = false;  // committed or abandoned
};

}  // namespace vesk
