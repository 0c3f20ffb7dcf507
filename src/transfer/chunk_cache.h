// The content-addressed chunk cache: one file per chunk, named by its SHA-256, below the
// cache folder in fan-out folders named by the hash's first two characters. A chunk counts
// as present when a file exists at its path; a missing one is fetched from the update
// server through a ".part" file, verified, and only then renamed into place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "files/file_env.h"
#include "net/http_client.h"

namespace vesk {

// What the cache works with.
struct ChunkCache {
  FileEnv files;
  HttpClient& http;
  std::string baseURL;
  std::string cacheDir;
};

// A chunk as the signed manifest lists it: its hash and its size in bytes. A size of 0 or
// less (an older manifest that gives none) means "unknown".
struct ChunkRef {
  std::string hash;
  std::int64_t size = 0;
  // The length of the chunk's gzip copy on the server ("<hash>.gz"); 0 when it has none.
  std::int64_t compressedSize = 0;
  bool operator==(const ChunkRef&) const = default;
};

// The largest body taken for a chunk of unknown size: the largest chunk the publisher cuts.
inline constexpr std::uint64_t kMaxUnsizedChunk = std::uint64_t{1} << 30;

// Whether the chunk at path (its cache path) is present: something that is not a folder
// exists there. Its size and bytes are not looked at.
bool chunkPresent(FileSystem& fs, const std::string& path);

// Makes sure the chunk is in the cache and returns its path. A present chunk costs no
// request (its access and write times are refreshed); a folder at its path is not a chunk,
// and is removed (best effort) before the download. A missing chunk is downloaded, with up
// to three attempts when an attempt fails by a time-out or an HTTP/2 internal stream
// error, pausing 0.4 s and 1.6 s between them. The body may not pass the chunk's size
// (kMaxUnsizedChunk when unknown): the transfer stops as soon as it does, so the ".part"
// file never grows past it. Wrong content is never retried and is named:
//   "chunk <hash> from <url>: body larger than its size of <n> bytes"
//   "chunk <hash> from <url>: hash mismatch: body ended after <got> of its <n> bytes"
//   "chunk <hash> from <url>: hash mismatch"
// Other errors (status, exchange, files) are returned without added context.
//
// A chunk of known size with a compressed copy is fetched as that copy (the body exactly as
// the server holds it, whatever Content-Encoding it is labelled with) and inflated on its
// way to the cache: the same attempts and checks apply, with the copy's URL in the texts.
// No more than its stated length is read and no more than the chunk's size inflated; a copy
// that breaks either, does not decode, ends early or has bytes after its stream is wrong
// content ("... inflates to more than its size of <n> bytes", "... body larger than its
// compressed size of <n> bytes", "... bad gzip body: <reason>", "... compressed copy ended
// after <got> of its <n> bytes", "... data after the end of its compressed stream"). A
// copy the server does not have (403, 404, 410) falls back to the raw chunk.
Result<std::string> downloadChunkToCache(const ChunkCache& cache, const ChunkRef& chunk);

// Where the bytes of a chunk's download go, attempt by attempt.
class ChunkDestination {
 public:
  virtual ~ChunkDestination() = default;
  // A 200 arrived: start afresh (what an earlier attempt wrote counts for nothing).
  virtual Result<void> begin() = 0;
  virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
  // The body ended with the chunk's size: true when its bytes hash to hash and are kept.
  virtual Result<bool> finish(std::string_view hash) = 0;
  // The attempt failed after begin: drop what it wrote, best effort.
  virtual void abandon() = 0;
};

// Downloads the chunk (whose size must be known) into file at offset, with the attempts,
// limits, checks and errors of downloadChunkToCache, and without touching the cache. The
// range holds the chunk's bytes when this succeeds and anything when it fails; nothing is
// written outside it. Several calls may write disjoint ranges of one file at once.
Result<void> downloadChunkInto(const ChunkCache& cache, const ChunkRef& chunk, File& file,
                               std::uint64_t offset);

// A failure caused by a time limit: the error's time-out mark (or that of the error a file
// or system-call error wraps), or "timeout" / "context deadline exceeded" in its message.
bool isTimeoutErr(const Error* err);
// An HTTP/2 stream reset with INTERNAL_ERROR: the reset's code where the client read it,
// else "internal_error" in the message, and the kind kStreamReset or "stream" in it.
bool isHTTP2InternalErr(const Error* err);

}  // namespace vesk
