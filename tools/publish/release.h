// release: publishes one version of a game folder into a release root.
//
// Order of writes, so a server never points at a release whose files are not all in
// place: the new chunks and their gzip copies, named and on the disk (chunk_store.h), then
// manifest-V.sig and manifest-V.json, then (with fallback) manifest.json and manifest.sig,
// and last index.json, each replaced atomically.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "chunking/chunker.h"
#include "common/error.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "publish/chunk_store.h"
#include "publish/gzip_copy.h"

namespace vesk::publish {

struct ReleaseOptions {
  std::string sourceDir;
  std::string version;
  std::string keyPath;
  std::string root;
  std::string appId = "vesk-game";
  std::optional<std::string> selfPath;  // manifest path of the updater's own file
  std::string selfVersion;
  // The updater the release carries: its executable (cut into chunks like a game file, and
  // described by "self" with its chunks), its version, and its path in the game folder
  // (by default the executable's file name). Not with selfPath.
  std::optional<std::string> updaterExe;
  std::string updaterVersion;
  std::optional<std::string> updaterPath;
  bool fallback = false;
  std::optional<std::string> createdAt;  // RFC 3339; the clock's time in UTC when absent
  ChunkSizes chunkSizes;
  // Level of the gzip copies written beside chunks that deflate shrinks enough; nothing: no
  // copies and no "compression" member, the output of a publisher that predates them.
  std::optional<int> compressLevel = kDefaultCompressLevel;
  unsigned workers = 0;  // threads compressing and writing chunks; 0: one per core
  // How the written chunks are put on the disk, all at once (see chunk_store.h).
  FlushFileSystem flushFileSystem = syncFileSystemOf;
};

struct ReleaseSummary {
  std::string manifestName;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t chunks = 0;     // distinct chunks of the release
  std::size_t newChunks = 0;  // of those, written by this run
  std::uint64_t newBytes = 0;
  std::size_t copies = 0;            // distinct chunks of the release with a gzip copy
  std::uint64_t copyBytes = 0;       // their copies' length
  std::vector<std::string> skipped;  // source entries that are not regular files
};

// A version text becomes part of file names and of the updater's URLs, where it is used
// verbatim. Refused: empty text, "/", "\", "..", control characters, and " ", "#", "?",
// "%", which would change the meaning of the URL.
Result<void> checkVersion(std::string_view version);

// Accepts RFC 3339 date-times ("2026-12-15T14:18:55Z", "...T14:18:55.5+01:00").
Result<void> checkTimestamp(std::string_view text);
// t in UTC, whole seconds: "2026-12-15T14:18:55Z".
std::string formatTimestamp(std::chrono::system_clock::time_point t);

// progressOut: where the progress line goes, or nullptr for none.
Result<ReleaseSummary> publishRelease(FileSystem& fs, Clock& clock, const ReleaseOptions& opts,
                                      std::ostream* progressOut);

}  // namespace vesk::publish
