// Content-defined chunking (FastCDC-style gear hashing). A cut is placed where a rolling
// hash of the last 64 bytes matches a mask, so the cut points depend on the content around
// them, not on offsets: an edit inside a large file changes only the chunks around it, and
// every other chunk keeps its hash and is not published again. The publisher cuts releases
// with it, and the updater cuts installed files with it to find chunks it already holds, so
// both must cut alike: the manifest names the chunker (kChunkerName) and its sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"

namespace vesk {

// This chunker's name in a manifest's "chunking" member. Anything that moves a cut point
// (the gear table, the masks, the normalisation) needs a new name, so that updaters never
// cut installed files differently from the release they look for.
inline constexpr std::string_view kChunkerName = "gear-v1";

// The publisher's default sizes. An update fetches the chunks around each edit, so smaller
// chunks fetch less of what did not change (1.19 times the bytes a 1 % update wrote, against
// 2.94 at 1 MiB), and with many requests in flight they cost a full install no time; the
// manifest grows with them (160 to 210 bytes a chunk), and at this size its 256 MiB limit
// still holds a game of about 160 GB.
struct ChunkSizes {
  std::size_t min = 32 * 1024;
  std::size_t avg = 128 * 1024;
  std::size_t max = 512 * 1024;
};

// Checks 64 <= min < avg < max <= 1 GiB with avg a power of two.
Result<void> validateChunkSizes(const ChunkSizes& sizes);

// The length of the first chunk of data. data holds either at least sizes.max bytes or
// everything up to the end of the stream, so the answer does not depend on how the
// stream was read. Returns data.size() when it is at most sizes.min.
std::size_t cutPoint(std::span<const std::uint8_t> data, const ChunkSizes& sizes);

// Reads file to its end and hands each chunk, in order, to onChunk. Holds at most
// 2 * sizes.max bytes at a time. The first error of reading or of onChunk ends the walk.
using ChunkSink = std::function<Result<void>(std::span<const std::uint8_t>)>;
Result<void> chunkFile(File& file, const ChunkSizes& sizes, const ChunkSink& onChunk);

}  // namespace vesk
