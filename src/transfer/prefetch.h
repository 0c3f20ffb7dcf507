// Fetches a set of missing chunks into the cache with a fixed pool of workers, printing
// "Downloading chunks: done/total" at once, every tick and once more at the end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/console.h"
#include "transfer/chunk_cache.h"
#include "transfer/progress_ticker.h"

namespace vesk {

// Downloads one chunk to where it belongs; returns the download's error.
using ChunkDownload = std::function<Result<void>(const Chunk& chunk)>;

// Downloads every chunk of `need` (each hash listed once) with `parallel` workers. Returns the
// first error a worker recorded, unchanged; after it, queued jobs are dropped without a
// request. The progress reporter is a thread of the call: it prints its final line after
// the workers ended, and the call returns only after that line, so the progress lines
// always come before the run's next line.
Result<void> prefetchChunks(const std::vector<Chunk>& need, int parallel,
                            const ChunkDownload& download, Console& out, ProgressTicker& ticker);

}  // namespace vesk
