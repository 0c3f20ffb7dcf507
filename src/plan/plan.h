// The update plan: which files of an authenticated manifest differ from the installed
// copies, which chunks of those files the chunk cache still lacks, where each of those goes
// on its way in, and what the cache keeps once the run has succeeded. Built once, here, and
// only read by the steps that follow (the room check, the staging line, the prefetch, the
// trim). The run gathers what goes into it step by step: plannedFiles, selectFiles,
// missingChunks, less what seeding from the installed files finds, then UpdatePlan::of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/game_folder.h"
#include "platform/file_system.h"
#include "release/records.h"

namespace vesk {

// True when manifest path p lies in the updater's own folder "_self" (white space around
// p, "\" against "/" and letter case don't matter). Such files are never checked or installed.
bool isUnderSelfDir(std::string_view p);

// True when a and b name the same path, "\" and "/" being the same separator and letter
// case ignored by Unicode simple case folding. No trimming and no cleaning.
bool samePath(std::string_view a, std::string_view b);

// Whether the SHA-256 of the file at path, as lower-case hex, equals wantHex byte for byte.
// The file is streamed, never held in memory. A missing file (or folder on its path) gives
// false without error; other open or read failures give their error.
Result<bool> fileSHA256Equals(FileSystem& fs, const std::string& path, std::string_view wantHex);

// Refuses the manifest when a file that the plan would look at has a path that holds a
// control character (below 0x20, or 0x7F), or that reaches outside the installation folder:
// absolute ("/x", "\x", "\\host\share"), drive-qualified ("C:\x", "C:x"), or with ".." parts
// that climb above the folder; or when two such paths name one file ("/" and "\" alike,
// "." and ".." resolved, letter case ignored on Windows): "manifest lists <path> twice".
// Other paths pass as they stand. Run before anything is created, so a refused manifest
// leaves no trace.
Result<void> checkManifestPaths(const Manifest& man);

// The files a run checks and installs, in manifest order: all but those in "_self", the
// updater's own file, the running executable (its path relative to the game folder,
// compared as checkManifestPaths compares paths) and the release record
// (kReleaseRecordName).
std::vector<const FileEntry*> plannedFiles(FileSystem& fs, const GameFolder& game,
                                           const Manifest& man);

// The planned files that need work, copied, in their order (an entry listed twice is
// selected twice; checkManifestPaths refuses such a manifest first). They are hashed,
// several at once, in the game folder. A file whose digest cannot be had needs work.
std::vector<FileEntry> selectFiles(FileSystem& fs, const GameFolder& game,
                                   std::span<const FileEntry* const> planned);

// Whether the chunk cache holds the chunk of this hash (ChunkCache::has).
using HasChunk = std::function<bool(const std::string& hash)>;

// The chunks of files that has says are not there, each hash once with the size of its
// first listing, in the order first met. Fails, naming the file, on a chunk hash that cannot
// name a cache entry (fewer than two characters, or a path separator, "." or "..").
Result<std::vector<Chunk>> missingChunks(const HasChunk& has, std::span<const FileEntry> files);

// What the cache keeps after a successful run on man: the chunks of the manifest's files
// that are not planned (no run installs them) and of the updater it carries (self).
std::unordered_set<std::string> chunksKeptInCache(const Manifest& man,
                                                  std::span<const FileEntry* const> planned);

// Where a missing chunk that goes straight into a staging file is written: chunk `chunk` of
// files[file], at offset.
struct StagingTarget {
  std::size_t file = 0;
  std::size_t chunk = 0;
  std::uint64_t offset = 0;
  bool operator==(const StagingTarget&) const = default;
};

struct UpdatePlan {
  // The plan of these files (in manifest order), missing chunks and kept chunks: a missing
  // chunk goes straight into a staging file when one place of one file uses it, that file's
  // chunk sizes are all known and the cache need not keep it; every other one goes through
  // the cache.
  static UpdatePlan of(std::vector<FileEntry> files, std::vector<Chunk> missing,
                       std::unordered_set<std::string> keptInCache);

  // Whether the missing chunk hash is fetched into the cache (not into a staging file).
  bool throughCache(const std::string& hash) const { return !intoStaging.contains(hash); }

  std::vector<FileEntry> files;  // to install, in manifest order
  std::vector<Chunk> missing;    // to fetch, each hash once, in the order first met
  std::unordered_map<std::string, StagingTarget> intoStaging;  // of missing, by hash
  // What the cache keeps after a successful run (chunksKeptInCache); every other chunk is
  // in an installed file then.
  std::unordered_set<std::string> keptInCache;
};

}  // namespace vesk
