/*
 * Converts chunk sizes to the manifest's signed 64-bit record and back, where an unusable record
 * yields nullopt rather than an error.
 */
#include "release/chunking_info.h"

#include <cstdint>
#include <string>

namespace vesk {

ChunkingInfo chunkingInfo(const ChunkSizes& sizes) {
  // The casts are explicit because braces reject an implicit narrowing from size_t to a signed
  // type.
  return ChunkingInfo{std::string(kChunkerName), static_cast<std::int64_t>(sizes.min),
                      static_cast<std::int64_t>(sizes.avg), static_cast<std::int64_t>(sizes.max)};
}

std::optional<ChunkSizes> chunkSizesOf(const std::optional<ChunkingInfo>& info) {
  if (!info || info->algorithm != kChunkerName) return std::nullopt;
  // Negative sizes would wrap into huge ones; validateChunkSizes refuses those.
  if (info->min < 0 || info->avg < 0 || info->max < 0) return std::nullopt;
  ChunkSizes sizes{static_cast<std::size_t>(info->min), static_cast<std::size_t>(info->avg),
                   static_cast<std::size_t>(info->max)};
  if (!validateChunkSizes(sizes)) return std::nullopt;
  return sizes;
}

}  // namespace vesk
