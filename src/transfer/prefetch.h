// Fetches a set of missing chunks into the cache with a fixed pool of workers, printing
// "Downloading chunks: done/total" at once, every tick and once more at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/console.h"
#include "transfer/chunk_cache.h"
#include "transfer/progress_ticker.h"

namespace vesk {

// Downloads one chunk to where it belongs; returns the download's error.
using ChunkDownload = std::function<Result<void>(const ChunkRef& chunk)>;

// Downloads every chunk of `need` (each hash listed once) with `parallel` workers. Returns the
// first error a worker recorded, unchanged; after it, queued jobs are dropped without a
// request. The progress reporter prints its final line after the workers ended; the call
// waits up to a second for it, so the progress lines come before the run's next line, but
// never hangs on it: the reporter owns what it reads and may end after the call.
Result<void> prefetchChunks(const std::vector<ChunkRef>& need, int parallel,
                            const ChunkDownload& download, Console& out,
                            std::shared_ptr<ProgressTicker> ticker);

}  // namespace vesk
