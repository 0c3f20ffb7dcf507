// The content-addressed chunk cache: one file per chunk, named by its SHA-256, below the
// cache folder in fan-out folders named by the hash's first two characters. A chunk counts
// as present when a file exists at its path; a missing one is fetched from the update
// server through a ".part" file, verified, and only then renamed into place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/error.h"
#include "files/file_env.h"
#include "net/http_client.h"
#include "release/records.h"
#include "transfer/chunk_part.h"
#include "transfer/origin_order.h"

namespace vesk {

// The largest body taken for a chunk of unknown size: the largest chunk the publisher cuts.
inline constexpr std::uint64_t kMaxUnsizedChunk = std::uint64_t{1} << 30;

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

// The cache of one working area over the file-system seam (chunks as the manifest lists
// them: a size of 0 or less, from an older manifest that gives none, means "unknown"): the one
// place that knows where a chunk lies in it and how a ".part" file becomes a chunk there. Shared by
// the threads of a run; every call is safe from any number of them at once, each with its own
// chunk.
class ChunkCache {
 public:
  // Downloads come from the one origin at baseURL.
  ChunkCache(FileEnv files, HttpClient& http, std::string baseURL, std::string cacheDir);
  // Downloads come from origins, each chunk from the first in its order that gives it (see
  // fetch).
  ChunkCache(FileEnv files, HttpClient& http, std::shared_ptr<OriginOrder> origins,
             std::string cacheDir);

  // Where the chunk with hash h lives below the cache folder dir: dir, the first two
  // characters of h, then h. The hash must have at least two characters; the plan refuses
  // shorter ones. For those who lay out or look at a cache on disk from outside.
  static std::string pathIn(std::string_view dir, std::string_view h);

  const FileEnv& env() const { return files_; }
  const std::string& dir() const { return dir_; }

  // Whether the chunk is present: something that is not a folder exists at its path. Its
  // size and bytes are not looked at (an empty file there is a cached chunk).
  bool has(std::string_view hash) const;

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
  //
  // With more than one origin, a chunk that fails at one after its attempts there (any status
  // but 200, an exchange error, wrong content) is asked of the next in the order, and its
  // failure counted against that origin; a failure of the destination's own files is
  // returned at once. When every origin has failed:
  //   "chunk <hash> failed at every origin: <origin>: <its error> | <origin>: <its error>"
  // With one origin, its error is returned as above.
  Result<std::string> fetch(const Chunk& chunk) const;

  // Downloads the chunk (whose size must be known) into file at offset, with the attempts,
  // limits, checks and errors of fetch, and without touching the cache. The range holds the
  // chunk's bytes when this succeeds and anything when it fails; nothing is written outside
  // it. Several calls may write disjoint ranges of one file at once.
  Result<void> fetchInto(const Chunk& chunk, File& file, std::uint64_t offset) const;

  // Opens chunk c for reading (waiting out a file held without read sharing), fetching it
  // first when the cache lacks it.
  Result<FilePtr> open(const Chunk& c) const;

  // Starts storing the chunk hash (its fan-out folder made as needed): a ChunkPart, whose
  // commit puts the chunk in place only when its bytes hash to hash.
  Result<ChunkPart> beginStore(std::string_view hash) const;
  // Stores bytes as the chunk hash through beginStore: true when stored, false when bytes do
  // not hash to hash.
  Result<bool> store(std::string_view hash, std::span<const std::uint8_t> bytes) const;

  // Removes the cached chunk hash when its bytes no longer hash to its name, so the next
  // build fetches it again instead of failing the same way for ever. Best effort.
  void dropIfDamaged(std::string_view hash) const;

  // Removes every chunk whose hash is not in keep, and the ".part" files last written more
  // than a day before the clock's now (left by a run that ended without cleaning up; younger
  // ones may be another updater's, still being written). Only what lies in the fan-out
  // folders is looked at; the folders themselves stay, as another updater sharing the cache
  // may be about to write into one. A symbolic link is never followed: one at a fan-out
  // folder's place is left alone, one among the entries is removed as a link, and when the
  // cache folder itself is a link nothing is done. Failures (to list, to look at or to
  // remove an entry) are passed over.
  void trim(const std::unordered_set<std::string>& keep) const;

 private:
  // One download of chunk, from its compressed copy or its raw bytes, into to.
  Result<void> download(const Chunk& chunk, ChunkDestination& to) const;

  FileEnv files_;
  HttpClient& http_;
  std::shared_ptr<OriginOrder> origins_;  // shared by the copies of one run's cache
  std::string dir_;
};

}  // namespace vesk
