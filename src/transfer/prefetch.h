// Fetches a set of missing chunks with many requests in flight, printing "Downloading chunks:
// done/total" at once, every tick and once more at the end.
#pragma once

#include <cstdint>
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

// How much of a download may be under way at once.
struct InFlight {
  // Downloads at the same time, each on a worker of its own. Over HTTP/2 they share one
  // connection; the HTTP client keeps an HTTP/1.x origin to 6 at once.
  int requests = 128;
  // The most bytes the bodies of large chunks (over 64 KiB) add up to (a chunk's compressed
  // size where it has a copy, else its size); a chunk larger than that still goes, alone.
  // Many small chunks fill the link's round trip with requests, and are bounded by their
  // count; the bound keeps large ones from sharing a slow line so many ways that each takes
  // longer than its time limit, and bounds what is buffered at once.
  std::uint64_t bytes = std::uint64_t{2} << 20;
};

// Downloads every chunk of `need` (each hash listed once) with up to limits.requests
// downloads at once, large chunks while their bytes fit and small ones meanwhile, each
// kind in the order given. Returns the first error a worker recorded, unchanged; after it,
// no download starts (the chunks left are dropped without a request) and those under way
// run to their end. The progress reporter is a thread of the call: it prints its final line after
// the workers ended, and the call returns only after that line, so the progress lines
// always come before the run's next line.
Result<void> prefetchChunks(const std::vector<Chunk>& need, const InFlight& limits,
                            const ChunkDownload& download, Console& out, ProgressTicker& ticker);

// What a chunk's download counts against InFlight::bytes.
std::uint64_t bytesInFlight(const Chunk& chunk);

}  // namespace vesk
