// The steps of installing one changed file, as the staging line takes them: its chunks are
// written into a staging file (from the cache, or read back where they were downloaded
// straight into it), the whole is checked against the manifest's digest, and the staging
// file is moved over the installed one.
#pragma once

#include <vector>

#include "common/error.h"
#include "common/game_folder.h"
#include "files/file_env.h"
#include "release/records.h"
#include "transfer/chunk_cache.h"

namespace vesk {

// What a build does with cached chunks of a file whose digest came out wrong.
enum class DamagedChunks {
  kDrop,  // removes those whose bytes no longer match their hash, so the next build
          // fetches them again instead of failing the same way for ever
  kKeep,  // leaves the cache as it is (a trial build whose failure is not the last word)
};

// Writes fe's bytes into out from its start and hashes the whole: the chunks marked in
// placed (which out already holds at their offsets, checked) are read back, the others
// copied from the cache (ChunkCache::open, so a missing one is fetched first). Returns
// whether the bytes hash to fe's digest; out stays open. placed may be shorter than fe's
// chunks (empty: nothing placed).
Result<bool> writeStaged(const ChunkCache& cache, File& out, const FileEntry& fe,
                         const std::vector<bool>& placed);

// "file <path> hash mismatch": a staged file whose bytes do not hash to fe's digest.
Error stagedHashMismatch(const FileEntry& fe);

// Builds fe from the cached chunks into a staging file below stageDir, made through env
// (writeStaged) (a chunk still missing is downloaded first) and checks the whole file's digest. Returns the staging
// file's path, closed; it is not flushed, since the file is only moved into place by a
// rename, which either happens whole or not at all. On failure the staging file is removed;
// a wrong digest reads "file <path> hash mismatch".
Result<std::string> buildStaged(const FileEnv& env, const ChunkCache& cache,
                                const std::string& stageDir, const FileEntry& fe,
                                DamagedChunks damaged);

// Moves a staged file onto fe's path in the game folder in one rename (retryRename),
// creating its folder. The installed file is never removed or written in
// place, so it holds its old or its new content whatever happens. On failure the staged
// file stays where it is.
Result<void> moveIntoPlace(const FileEnv& env, const GameFolder& game, const std::string& staged,
                           const FileEntry& fe);

// Removes a staged file that will not be installed. Best effort.
void discardStaged(const FileEnv& env, const std::string& staged);

}  // namespace vesk
