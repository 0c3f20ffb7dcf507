#include "transfer/chunk_cache.h"

#include <expected>
#include <optional>

#include "common/bytes.h"
#include "common/path.h"
#include "common/text.h"
#include "common/working_area.h"
#include "files/retry.h"
#include "net/chunk_url.h"
#include "net/http_get.h"
#include "transfer/chunk_part.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

constexpr int kAttempts = 3;

void touch(const FileEnv& env, const std::string& path) {
  auto now = env.clock.now();
  (void)env.fs.setTimes(path, now, now);
}

// A failed attempt. Wrong content is the server's answer, not a passing fault of the
// network, so it is never retried, whatever its message says.
struct AttemptFailure {
  Error error;
  bool wrongContent = false;
};

std::unexpected<AttemptFailure> failed(Error e, bool wrongContent = false) {
  return std::unexpected<AttemptFailure>(AttemptFailure{std::move(e), wrongContent});
}

std::string bytesText(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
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

// One attempt: the GET and what is done with its response. Returns the attempt's failure.
std::expected<void, AttemptFailure> attempt(const ChunkCache& cache, const std::string& url,
                                            const ChunkRef& chunk, ChunkDestination& to) {
  const std::string named = "chunk " + chunk.hash + " from " + url;
  const bool sized = chunk.size > 0;
  const std::uint64_t limit = sized ? static_cast<std::uint64_t>(chunk.size) : kMaxUnsizedChunk;
  std::optional<Error> handler_err;
  bool begun = false;
  std::uint64_t received = 0;
  bool too_large = false;

  auto on_status = [&](const HttpStatus& status) {
    if (status.code != 200) {
      handler_err = Error("GET " + url + ": " + status.text);
      return false;
    }
    received = 0;
    if (auto b = to.begin(); !b) {
      handler_err = std::move(b.error());
      begun = false;
      return false;
    }
    begun = true;
    return true;
  };
  auto on_body = [&](std::string_view piece) -> Result<void> {
    // Checked before the piece is written: the destination never takes more than the
    // limit, and the error stops the transfer.
    if (piece.size() > limit - received) {
      too_large = true;
      return fail(named + ": body larger than " +
                  (sized ? "its size of " + bytesText(limit) : byteCountText(limit) + " limit"));
    }
    if (auto w = to.write(asBytes(piece)); !w) return w;
    received += piece.size();
    return {};
  };

  auto got = cache.http.get(url, on_status, on_body);
  if (!got) {
    // The exchange failed, possibly while the body was being written.
    if (begun) to.abandon();
    return failed(std::move(got.error()), too_large);
  }
  if (handler_err) return failed(std::move(*handler_err));
  if (!begun) return failed(Error("GET " + url + ": no response status"));

  if (sized && received < limit) {
    to.abandon();
    return failed(Error(named + ": hash mismatch: body ended after " + std::to_string(received) +
                        " of its " + bytesText(limit)),
                  true);
  }
  auto kept = to.finish(chunk.hash);
  if (!kept) return failed(std::move(kept.error()));
  if (!*kept) return failed(Error(named + ": hash mismatch"), true);
  return {};
}

// Up to three attempts, pausing between them, while a failure is a passing one.
Result<void> download(const ChunkCache& cache, const ChunkRef& chunk, ChunkDestination& to) {
  const std::string url = chunkURL(cache.baseURL, chunk.hash);
  for (int n = 1;; ++n) {
    auto got = attempt(cache, url, chunk, to);
    if (got) return {};
    AttemptFailure& f = got.error();
    bool retryable = !f.wrongContent && (isTimeoutErr(&f.error) || isHTTP2InternalErr(&f.error));
    if (!retryable || n == kAttempts) return fail(std::move(f.error));
    cache.files.clock.sleep(milliseconds(400) * n * n);
  }
}

}  // namespace

bool isTimeoutErr(const Error* err) {
  if (err == nullptr) return false;
  if (err->timeout()) return true;
  if (err->isOsError() && err->cause() != nullptr && err->cause()->timeout()) return true;
  std::string msg = lowerAscii(err->message());
  return msg.find("context deadline exceeded") != std::string::npos ||
         msg.find("timeout") != std::string::npos;
}

bool isHTTP2InternalErr(const Error* err) {
  if (err == nullptr) return false;
  std::string msg = lowerAscii(err->message());
  const bool reset =
      err->kind() == ErrorKind::kStreamReset || msg.find("stream") != std::string::npos;
  return reset && msg.find("internal_error") != std::string::npos;
}

bool chunkPresent(FileSystem& fs, const std::string& path) {
  auto info = fs.stat(path);
  return info && !info->isDir;
}

Result<std::string> downloadChunkToCache(const ChunkCache& cache, const ChunkRef& chunk) {
  const FileEnv& env = cache.files;
  const std::string dst = chunkCachePath(cache.cacheDir, chunk.hash);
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
  if (auto r = download(cache, chunk, to); !r) return fail(std::move(r.error()));
  return dst;
}

Result<void> downloadChunkInto(const ChunkCache& cache, const ChunkRef& chunk, File& file,
                               std::uint64_t offset) {
  RangeDestination to(file, offset);
  return download(cache, chunk, to);
}

}  // namespace vesk
