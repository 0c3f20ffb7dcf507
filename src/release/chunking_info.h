// The manifest's "chunking" record and the chunker's sizes, each made from the other: the
// publisher writes the record of the sizes it cut with, the updater cuts installed files
// with the sizes a record names.
#pragma once

#include <optional>

#include "chunking/chunker.h"
#include "release/records.h"

namespace vesk {

// The manifest's record of this chunker and sizes.
ChunkingInfo chunkingInfo(const ChunkSizes& sizes);
// The sizes to cut with when the record names this chunker with sizes it accepts; nothing
// when there is no record, it names another chunker, or its sizes are unworkable.
std::optional<ChunkSizes> chunkSizesOf(const std::optional<ChunkingInfo>& info);

}  // namespace vesk
