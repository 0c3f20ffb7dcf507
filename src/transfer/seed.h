// Seeding the chunk cache from the installed files. The installed copy of a changed file
// usually still holds most of the new release's chunks of it: around a small edit, and, when
// bytes were inserted or removed, shifted by that much. Before the download those chunks are
// copied from the installed files into the cache, so that only the new bytes travel. So are
// the chunks that an updater killed mid-download had written into its staging files.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "chunking/chunker.h"
#include "common/game_folder.h"
#include "files/file_env.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

// Looks for the chunks of missing in the installed copies of files (manifest paths, in the
// game folder) and stores each one found into the cache (ChunkCache::store), so a
// chunk is only ever stored under the hash of its own bytes. Two ways of
// looking, fed by one sequential read of each file:
//  - same offset: a file's chunk is looked for where the new file has it, at the sum of the
//    sizes of the chunks before it (it stops at a chunk of unknown size); this finds what an
//    edit that changes no lengths left alone;
//  - content-defined, when sizes is given (the chunker the publisher cut with): the installed
//    copy is cut as the publisher cuts, and each piece whose hash is missing is stored; this
//    finds chunks that inserted or removed bytes have moved, and chunks of other files.
// After its installed copy, and only while some of a file's own chunks are still missing, the
// staging files that killed updaters left in stageDir for that file are read too: the regular
// files <stageDir>/<native path>.<digits>.part beside its own staging name, this process's
// own name left out, links not followed. A staging file holds the new file's chunks at their
// offsets (with zeros where one never arrived), so only the same-offset match looks there.
// Files are read from start to end at most once, and only while something is missing; memory
// stays within a few times the largest chunk looked for (chunks over 64 MiB are not looked
// for at the same offset). A file that cannot be opened or read is passed over; a failure to
// store ends the seeding quietly (the download meets the same failure and reports it).
// Files are taken by `threads` threads at once (each file by one), as hashing and cutting
// keep a core busy each. Returns the hashes of the chunks stored.
std::unordered_set<std::string> seedFromInstalledFiles(
    const ChunkCache& cache, const GameFolder& game, std::string_view stageDir,
    std::span<const FileEntry> files,
    const std::optional<ChunkSizes>& sizes, const std::vector<Chunk>& missing, int threads = 1);

}  // namespace vesk
