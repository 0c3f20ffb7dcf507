// Installing one changed file: its chunks are concatenated from the cache into a staging
// file, the whole is checked against the manifest's digest, and the staging file is moved
// over the installed one.
#pragma once

#include "common/error.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

// Builds fe in stageDir and moves it onto its path below the working directory. A chunk
// still missing from the cache is downloaded first. The installed file is replaced only by
// the verified, flushed file in one rename (retryRename), never removed or written in place,
// so it holds its old or its new content whatever happens. On failure the staging file is closed
// and removed; when the digest differs ("file <path> hash mismatch"), cached chunks of the
// file whose bytes no longer match their hash are removed too, so the next run fetches them
// again instead of failing the same way for ever.
Result<void> assembleAndReplace(const ChunkCache& cache, const std::string& stageDir,
                                const FileEntry& fe);

}  // namespace vesk
