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
  // Downloads at the same time, each on a worker of its own. Over HTTP/2 they are streams of
  // as few connections as the server's stream limit allows; the HTTP client keeps an
  // HTTP/1.x origin to 6 at once.
  int requests = 192;
  // The most bytes the bodies of large chunks (over 64 KiB on the wire: a chunk's compressed
  // size where it has a copy, else its size) add up to once no small chunk is left to start;
  // a chunk larger than that still goes, alone. It keeps large chunks from sharing a slow
  // line so many ways that each takes longer than its time limit, and bounds what is
  // buffered at once (the bodies under way are most of the download's memory).
  std::uint64_t bytes = std::uint64_t{4} << 20;
  // The same bound while small chunks are still to start. Many small chunks fill the link's
  // round trip with requests, and are bounded by their count; large bytes beyond the line's
  // bandwidth-delay product only queue at the server, and every small response waits behind
  // them. 1 MiB is the product of 100 Mbit/s and an 80 ms round trip.
  std::uint64_t bytesBesideSmall = std::uint64_t{1} << 20;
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
