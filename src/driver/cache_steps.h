// The chunk cache's part in a run: seeded from the installed files before the download,
// trimmed after a successful run.
#pragma once

#include <vector>

#include "driver/plan.h"
#include "driver/run_context.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

// Stores the chunks of missing that the installed copies of needs hold into the cache
// (seedFromInstalledFiles, cutting as the manifest's "chunking" says when it names our
// chunker) and takes them out of missing. When there were any, prints
// "Reused chunks from installed files: <count>".
void reuseInstalledChunks(RunContext& ctx, const Manifest& man, const std::vector<needFile>& needs,
                          std::vector<ChunkRef>& missing);

// For a run that has succeeded: every planned file of man is installed and verified now and
// holds its chunks' bytes, so the cache keeps only the chunks of the manifest's other files
// (trimChunkCache).
void trimCacheAfterSuccess(RunContext& ctx, const Manifest& man);

}  // namespace vesk
