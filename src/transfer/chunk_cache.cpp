#include "transfer/chunk_cache.h"

#include <expected>
#include <optional>

#include "common/bytes.h"
#include "common/chunk_layout.h"
#include "common/path.h"
#include "common/text.h"
#include "files/retry.h"
#include "net/chunk_url.h"
#include "net/classify.h"
#include "net/http_get.h"
#include "net/inflater.h"
#include "platform/part_path.h"
#include "platform/read_hash.h"
#include "transfer/cache_trim.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

constexpr int kAttempts = 3;

void touch(const FileEnv& env, const std::string& path) {
  auto now = env.clock.now();
  (void)env.fs.setTimes(path, now, now);
}

// A failed attempt. Wrong content is the server's answer, not a passing fault of the
// network, so it is never retried, whatever its message says. A compressed copy that the
// server does not have is not a failure of the chunk: its raw bytes are fetched instead. A
// failure of the destination (the cache's files, a staging file) is no origin's: another
// origin would fail the same way.
struct AttemptFailure {
  Error error;
  bool wrongContent = false;
  bool copyMissing = false;
  bool local = false;
};

std::unexpected<AttemptFailure> failed(Error e, bool wrongContent = false) {
  return std::unexpected<AttemptFailure>(AttemptFailure{std::move(e), wrongContent});
}

// Statuses that say a compressed copy is not on the server. Object stores answer 403 for a
// missing object to readers that may not list the bucket.
bool copyNotThere(int code) {
  return code == 403 || code == 404 || code == 410;
}

// The cache as a chunk's destination: a ChunkPart per attempt, renamed into place when its
// bytes hash to the chunk's name.
class CacheDestination final : public ChunkDestination {
 public:
  CacheDestination(const FileEnv& env, std::string dst) : env_(env), dst_(std::move(dst)) {}
  Result<void> begin() override {
    part_.reset();  // its part file has the name the new one takes
    auto created = ChunkPart::create(env_, dst_);
    if (!created) return fail(std::move(created.error()));
    part_.emplace(std::move(*created));
    return {};
  }
  Result<void> write(std::span<const std::uint8_t> bytes) override { return part_->write(bytes); }
  Result<bool> finish(std::string_view hash) override { return part_->commit(hash); }
  void abandon() override {
    if (part_) part_->abandon();
  }

 private:
  const FileEnv& env_;
  std::string dst_;
  std::optional<ChunkPart> part_;
};

// A range of an open file as a chunk's destination. Every attempt writes the same range
// from its start, so a failed attempt leaves nothing that the next one does not overwrite.
class RangeDestination final : public ChunkDestination {
 public:
  RangeDestination(File& file, std::uint64_t offset) : file_(file), offset_(offset) {}
  Result<void> begin() override {
    digest_.emplace();
    written_ = 0;
    return {};
  }
  Result<void> write(std::span<const std::uint8_t> bytes) override {
    if (auto w = file_.writeAt(offset_ + written_, bytes); !w) return w;
    written_ += bytes.size();
    digest_->update(bytes);
    return {};
  }
  Result<bool> finish(std::string_view hash) override { return digest_->finishHex() == hash; }
  void abandon() override {}

 private:
  File& file_;
  const std::uint64_t offset_;
  std::uint64_t written_ = 0;
  std::optional<Sha256> digest_;
};

// Where an attempt takes the chunk from: its raw bytes, or its gzip copy of the stated
// length, inflated on its way to the destination.
struct Source {
  std::string url;
  std::uint64_t compressedSize = 0;  // 0: the raw chunk
  bool compressed() const { return compressedSize > 0; }
};

// One attempt: the GET of from and what is done with its response, as the HTTP client's
// handlers call it (status, then body pieces), then the checks of its end. A failure is
// recorded where it is seen; finish() gives the attempt's outcome.
class Attempt {
 public:
  Attempt(const Source& from, const Chunk& chunk, ChunkDestination& to)
      : from_(from),
        chunk_(chunk),
        to_(to),
        named_("chunk " + chunk.sha256 + " from " + from.url),
        sized_(chunk.size > 0),
        limit_(sized_ ? static_cast<std::uint64_t>(chunk.size) : kMaxUnsizedChunk) {}

  std::expected<void, AttemptFailure> run(HttpClient& http) {
    auto got = http.get(
        from_.url, [this](const HttpStatus& s) { return onStatus(s); },
        [this](std::string_view piece) { return onBody(piece); },
        from_.compressed() ? HttpClient::BodyCoding::kAsSent : HttpClient::BodyCoding::kDecoded);
    return finish(std::move(got));
  }

 private:
  // A 200 begins the destination; any other status ends the attempt.
  bool onStatus(const HttpStatus& status) {
    if (status.code != 200) {
      statusErr_ = Error("GET " + from_.url + ": " + status.text);
      missingCopy_ = from_.compressed() && copyNotThere(status.code);
      return false;
    }
    received_ = 0;
    compressed_ = 0;
    if (from_.compressed()) inflater_.emplace(Inflater::Format::kGzip, named_);
    if (auto b = to_.begin(); !b) {
      statusErr_ = std::move(b.error());
      local_ = true;
      begun_ = false;
      return false;
    }
    begun_ = true;
    return true;
  }

  Result<void> onBody(std::string_view piece) {
    return from_.compressed() ? takeCompressed(piece) : take(piece);
  }

  // Chunk bytes, checked against the chunk's size before they are written: the destination
  // never takes more than the limit, and the error stops the transfer.
  Result<void> take(std::string_view piece) {
    if (piece.size() > limit_ - received_) {
      wrongContent_ = true;
      if (from_.compressed())
        return fail(named_ + ": inflates to more than its size of " + bytesText(limit_));
      return fail(named_ + ": body larger than " +
                  (sized_ ? "its size of " + bytesText(limit_) : byteCountText(limit_) + " limit"));
    }
    if (auto w = to_.write(asBytes(piece)); !w) {
      local_ = true;
      return w;
    }
    received_ += piece.size();
    return {};
  }

  // Body bytes of a copy, inflated into take().
  Result<void> takeCompressed(std::string_view piece) {
    if (piece.size() > from_.compressedSize - compressed_) {
      wrongContent_ = true;
      return fail(named_ + ": body larger than its compressed size of " +
                  bytesText(from_.compressedSize));
    }
    compressed_ += piece.size();
    bool sinkFailed = false;
    auto fed = inflater_->feed(piece, [&](std::string_view out) {
      auto r = take(out);
      sinkFailed = !r;
      return r;
    });
    if (!fed) {
      // Not the sink's error (which says what it is): the copy does not decode.
      if (!sinkFailed) wrongContent_ = true;
      return fed;
    }
    if (inflater_->unusedInput() > 0) {
      wrongContent_ = true;
      return fail(named_ + ": data after the end of its compressed stream");
    }
    return {};
  }

  // The exchange's end: its error, the status's, or the body's checks (whole copy, whole
  // chunk, digest) and the destination's keeping of it.
  std::expected<void, AttemptFailure> finish(Result<HttpStatus> got) {
    if (!got) {
      // The exchange failed, possibly while the body was being written.
      if (begun_) to_.abandon();
      auto f = failed(std::move(got.error()), wrongContent_);
      f.error().local = local_;
      return f;
    }
    if (statusErr_) {
      auto f = failed(std::move(*statusErr_));
      f.error().copyMissing = missingCopy_;
      f.error().local = local_;
      return f;
    }
    if (!begun_) return failed(Error("GET " + from_.url + ": no response status"));

    if (from_.compressed() && (compressed_ < from_.compressedSize || !inflater_->finished())) {
      to_.abandon();
      return failed(
          Error(named_ + ": compressed copy ended after " + std::to_string(compressed_) +
                " of its " + bytesText(from_.compressedSize) +
                (compressed_ < from_.compressedSize ? "" : ", in the middle of its stream")),
          true);
    }
    if (sized_ && received_ < limit_) {
      to_.abandon();
      return failed(Error(named_ + ": hash mismatch: " +
                          (from_.compressed() ? "inflated to " : "body ended after ") +
                          std::to_string(received_) + " of its " + bytesText(limit_)),
                    true);
    }
    auto kept = to_.finish(chunk_.sha256);
    if (!kept) {
      auto f = failed(std::move(kept.error()));
      f.error().local = true;
      return f;
    }
    if (!*kept) return failed(Error(named_ + ": hash mismatch"), true);
    return {};
  }

  const Source& from_;
  const Chunk& chunk_;
  ChunkDestination& to_;
  const std::string named_;  // "chunk <hash> from <url>", the lead of its body's errors
  const bool sized_;
  const std::uint64_t limit_;  // the chunk's size, or the bound on a chunk of unknown size

  std::optional<Error> statusErr_;  // the status was not 200, or the destination did not begin
  bool begun_ = false;              // the destination has begun this attempt's bytes
  bool missingCopy_ = false;        // the server has no such copy
  bool wrongContent_ = false;       // the body broke a limit or did not decode
  bool local_ = false;              // the destination failed
  std::uint64_t received_ = 0;      // chunk bytes, inflated where the body is a copy
  std::uint64_t compressed_ = 0;    // body bytes of a copy
  std::optional<Inflater> inflater_;
};

std::expected<void, AttemptFailure> attempt(HttpClient& http, const Source& from,
                                            const Chunk& chunk, ChunkDestination& to) {
  return Attempt(from, chunk, to).run(http);
}

// Up to three attempts on one source, pausing between them, while a failure is a passing
// one. A connection that was not made within its own limit (set only where mirrors can
// serve) is the origin's failure at once.
std::expected<void, AttemptFailure> attempts(HttpClient& http, Clock& clock, const Source& from,
                                             const Chunk& chunk, ChunkDestination& to) {
  for (int n = 1;; ++n) {
    auto got = attempt(http, from, chunk, to);
    if (got) return {};
    AttemptFailure& f = got.error();
    bool retryable = !f.wrongContent && !f.copyMissing &&
                     f.error.kind() != ErrorKind::kConnectTimeout &&
                     (isTimeoutErr(&f.error) || isHTTP2InternalErr(&f.error));
    if (!retryable || n == kAttempts) return got;
    clock.sleep(milliseconds(400) * n * n);
  }
}

// The chunk from the origin at baseURL: its compressed copy where the manifest lists one
// (and its size is known, which bounds the inflation), else its raw bytes; also the raw
// bytes when the origin turns out not to have the copy.
std::expected<void, AttemptFailure> downloadFrom(HttpClient& http, Clock& clock,
                                                 std::string_view baseURL, const Chunk& chunk,
                                                 ChunkDestination& to) {
  const std::string url = chunkURL(baseURL, chunk.sha256);
  if (chunk.compressedSize > 0 && chunk.size > 0) {
    auto got = attempts(http, clock,
                        Source{url + std::string(kGzipCopySuffix),
                               static_cast<std::uint64_t>(chunk.compressedSize)},
                        chunk, to);
    if (got || !got.error().copyMissing) return got;
  }
  return attempts(http, clock, Source{url, 0}, chunk, to);
}

}  // namespace

ChunkCache::ChunkCache(FileEnv files, HttpClient& http, std::string baseURL, std::string cacheDir)
    : ChunkCache(files, http,
                 std::make_shared<OriginOrder>(std::vector<std::string>{std::move(baseURL)}),
                 std::move(cacheDir)) {}

ChunkCache::ChunkCache(FileEnv files, HttpClient& http, std::shared_ptr<OriginOrder> origins,
                       std::string cacheDir)
    : files_(files), http_(http), origins_(std::move(origins)), dir_(std::move(cacheDir)) {}

std::string ChunkCache::pathIn(std::string_view dir, std::string_view h) {
  return joinPath({dir, chunkFanOut(h), h});
}

bool ChunkCache::has(std::string_view hash) const {
  auto info = files_.fs.stat(pathIn(dir_, hash));
  return info && !info->isDir;
}

// The chunk from each origin in the order's turn until one gives it. With one origin its
// failure is returned as it is; with more, each origin's, in the order asked.
Result<void> ChunkCache::download(const Chunk& chunk, ChunkDestination& to) const {
  const std::vector<std::string> order = origins_->now();
  std::string failures;
  for (const std::string& origin : order) {
    auto got = downloadFrom(http_, files_.clock, origin, chunk, to);
    if (got) {
      origins_->succeeded(origin);
      return {};
    }
    if (got.error().local || order.size() == 1) return fail(std::move(got.error().error));
    origins_->failed(origin);
    if (!failures.empty()) failures += " | ";
    failures += origin + ": " + got.error().error.message();
  }
  return fail("chunk " + chunk.sha256 + " failed at every origin: " + failures);
}

Result<std::string> ChunkCache::fetch(const Chunk& chunk) const {
  const FileEnv& env = files_;
  const std::string dst = pathIn(dir_, chunk.sha256);
  if (auto info = env.fs.stat(dst); info) {
    if (!info->isDir) {
      touch(env, dst);
      return dst;
    }
    // A folder where the chunk belongs would fail every run, so it goes. Only an empty
    // one can; else the rename into place below names the path.
    (void)env.fs.remove(dst);
  }
  if (auto r = ensureDir(env.fs, parentDir(dst)); !r) return fail(std::move(r.error()));

  CacheDestination to(env, dst);
  if (auto r = download(chunk, to); !r) return fail(std::move(r.error()));
  return dst;
}

Result<void> ChunkCache::fetchInto(const Chunk& chunk, File& file, std::uint64_t offset) const {
  RangeDestination to(file, offset);
  return download(chunk, to);
}

Result<FilePtr> ChunkCache::open(const Chunk& c) const {
  if (!has(c.sha256)) {
    auto d = fetch(c);
    if (!d) return fail(std::move(d.error()));
  }
  return openWithRetry(files_, pathIn(dir_, c.sha256), kOpenCachedChunk);
}

Result<ChunkPart> ChunkCache::beginStore(std::string_view hash) const {
  std::string dst = pathIn(dir_, hash);
  if (auto r = ensureDir(files_.fs, parentDir(dst)); !r) return fail(std::move(r.error()));
  return ChunkPart::create(files_, std::move(dst));
}

Result<bool> ChunkCache::store(std::string_view hash, std::span<const std::uint8_t> bytes) const {
  auto part = beginStore(hash);
  if (!part) return fail(std::move(part.error()));
  if (auto w = part->write(bytes); !w) return fail(std::move(w.error()));
  return part->commit(hash);
}

void ChunkCache::dropIfDamaged(std::string_view hash) const {
  const std::string path = pathIn(dir_, hash);
  auto info = files_.fs.stat(path);
  if (!info || info->isDir) return;
  auto in = files_.fs.openRead(path);
  if (!in) return;
  auto digest = hashFile(**in);
  (void)(*in)->close();
  if (digest && *digest != hash) (void)files_.fs.remove(path);
}

void ChunkCache::trim(const std::unordered_set<std::string>& keep) const {
  const FileEnv& env = files_;
  const std::string& cacheDir = dir_;
  if (isLinkOrUnknown(env.fs, cacheDir)) return;
  auto folders = env.fs.listDir(cacheDir);
  if (!folders) return;
  const auto now = env.clock.now();
  for (const DirEntry& folder : *folders) {
    if (!folder.isDir) continue;
    const std::string dir = joinPath({cacheDir, folder.name});
    auto entries = env.fs.listDir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.isDir) continue;  // no chunk; a download at its path removes it
      if (!e.isLink && isPartName(e.name)) {
        removeIfStalePart(env.fs, dir, e, now);
        continue;
      }
      const std::string path = joinPath({dir, e.name});
      // A chunk is only ever looked for in its own fan-out folder.
      const bool kept = !e.isLink && chunkFanOut(e.name) == folder.name && keep.contains(e.name);
      if (!kept) (void)env.fs.remove(path);
    }
  }
}

}  // namespace vesk
