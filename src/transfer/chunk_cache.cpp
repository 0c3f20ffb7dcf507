#include "transfer/chunk_cache.h"

#include <algorithm>
#include <cctype>
#include <expected>
#include <optional>

#include "common/bytes.h"
#include "common/path.h"
#include "common/working_area.h"
#include "files/retry.h"
#include "net/chunk_url.h"
#include "net/http_get.h"
#include "transfer/chunk_part.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

constexpr int kAttempts = 3;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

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
using AttemptResult = std::expected<std::string, AttemptFailure>;

std::unexpected<AttemptFailure> failed(Error e, bool wrongContent = false) {
  return std::unexpected<AttemptFailure>(AttemptFailure{std::move(e), wrongContent});
}

std::string bytesText(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// One attempt: the GET and what is done with its response. Returns the stored path or the
// attempt's failure.
AttemptResult attempt(const ChunkCache& cache, const std::string& url, const ChunkRef& chunk,
                      const std::string& dst) {
  const FileEnv& env = cache.files;
  const std::string named = "chunk " + chunk.hash + " from " + url;
  const bool sized = chunk.size > 0;
  const std::uint64_t limit = sized ? static_cast<std::uint64_t>(chunk.size) : kMaxUnsizedChunk;
  std::optional<Error> handler_err;
  std::optional<ChunkPart> out;
  std::uint64_t received = 0;
  bool too_large = false;

  auto on_status = [&](const HttpStatus& status) {
    if (status.code != 200) {
      handler_err = Error("GET " + url + ": " + status.text);
      return false;
    }
    out.reset();  // its part file has the name the new one takes
    auto created = ChunkPart::create(env, dst);
    if (!created) {
      handler_err = std::move(created.error());
      return false;
    }
    out.emplace(std::move(*created));
    return true;
  };
  auto on_body = [&](std::string_view piece) -> Result<void> {
    // Checked before the piece is written: tmp never grows past the limit, and the
    // error stops the transfer.
    if (piece.size() > limit - received) {
      too_large = true;
      return fail(named + ": body larger than " +
                  (sized ? "its size of " + bytesText(limit) : byteCountText(limit) + " limit"));
    }
    auto bytes = asBytes(piece);
    if (auto w = out->write(bytes); !w) return w;
    received += piece.size();
    return {};
  };

  auto got = cache.http.get(url, on_status, on_body);
  if (!got) {
    // The exchange failed, possibly while the body was being copied into the part file.
    if (out) out->abandon();
    return failed(std::move(got.error()), too_large);
  }
  if (handler_err) return failed(std::move(*handler_err));
  if (!out) return failed(Error("GET " + url + ": no response status"));

  if (auto c = out->close(); !c) return failed(std::move(c.error()));
  if (sized && received < limit) {
    out->abandon();
    return failed(Error(named + ": hash mismatch: body ended after " + std::to_string(received) +
                        " of its " + bytesText(limit)),
                  true);
  }
  auto stored = out->commit(chunk.hash);
  if (!stored) return failed(std::move(stored.error()));
  if (!*stored) return failed(Error(named + ": hash mismatch"), true);
  return dst;
}

}  // namespace

bool isTimeoutErr(const Error* err) {
  if (err == nullptr) return false;
  if (err->timeout()) return true;
  if (err->isOsError() && err->cause() != nullptr && err->cause()->timeout()) return true;
  std::string msg = lower(err->message());
  return msg.find("context deadline exceeded") != std::string::npos ||
         msg.find("timeout") != std::string::npos;
}

bool isHTTP2InternalErr(const Error* err) {
  if (err == nullptr) return false;
  std::string msg = lower(err->message());
  return msg.find("internal_error") != std::string::npos && msg.find("stream") != std::string::npos;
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

  const std::string url = chunkURL(cache.baseURL, chunk.hash);
  for (int n = 1;; ++n) {
    auto got = attempt(cache, url, chunk, dst);
    if (got) return std::move(*got);
    AttemptFailure& f = got.error();
    bool retryable = !f.wrongContent && (isTimeoutErr(&f.error) || isHTTP2InternalErr(&f.error));
    if (!retryable || n == kAttempts) return fail(std::move(f.error));
    env.clock.sleep(milliseconds(400) * n * n);
  }
}

}  // namespace vesk
