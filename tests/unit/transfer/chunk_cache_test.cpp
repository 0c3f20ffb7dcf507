#include "transfer/chunk_cache.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "net/classify.h"
#include "platform/part_path.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/forwarding_file_system.h"
#include "support/gzip.h"
#include "support/memory_file_system.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::FakeHttpClient;
using test::gzipped;
using test::MemoryFileSystem;
using test::statusOnly;

const std::string kBase = "https://updates.test";
const std::string kCacheDir = "/tmp/vesk-updater/cache";

// The whole file at path; a file that is not there fails the test.
std::string contentOf(MemoryFileSystem& fs, const std::string& path) {
  auto bytes = fs.get(path);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes.value_or("");
}

class ChunkCacheTest : public ::testing::Test {
 protected:
  ChunkCache cacheFor(const std::string& baseURL = kBase) {
    return ChunkCache{FileEnv{disk_, clock_}, client_, baseURL, kCacheDir};
  }
  std::string routePath(const std::string& hash) {
    return "/chunks/" + hash.substr(0, 2) + "/" + hash;
  }
  std::vector<std::chrono::microseconds> pauses() { return clock_.sleeps(); }

  MemoryFileSystem disk_;
  test::FakeClock clock_;
  FakeHttpClient client_{clock_};
};

const std::string kBody = "chunk bytes\n";
const std::string kHash = sha256Hex(kBody);
const Chunk kChunk{kHash, static_cast<std::int64_t>(kBody.size())};

// Passes every call on to another file system and keeps the most bytes ever written to
// one created file, so a test sees how far a ".part" file grew before it was removed.
class WriteMeter final : public test::ForwardingFileSystem {
 public:
  explicit WriteMeter(FileSystem& real) : ForwardingFileSystem(real) {}
  std::uint64_t largest() const { return largest_.load(); }

  Result<FilePtr> create(const std::string& p) override {
    auto f = real().create(p);
    if (!f) return fail(std::move(f.error()));
    return FilePtr(std::make_unique<Metered>(std::move(*f), largest_));
  }

 private:
  class Metered final : public File {
   public:
    Metered(FilePtr f, std::atomic<std::uint64_t>& largest) : f_(std::move(f)), largest_(largest) {}
    Result<std::size_t> read(std::span<std::uint8_t> b) override { return f_->read(b); }
    Result<void> write(std::span<const std::uint8_t> d) override {
      written_ += d.size();
      if (written_ > largest_.load()) largest_.store(written_);
      return f_->write(d);
    }
    Result<std::size_t> readAt(std::uint64_t o, std::span<std::uint8_t> b) override {
      return f_->readAt(o, b);
    }
    Result<void> writeAt(std::uint64_t o, std::span<const std::uint8_t> d) override {
      const std::uint64_t end = o + d.size();
      if (end > largest_.load()) largest_.store(end);
      return f_->writeAt(o, d);
    }
    Result<void> sync() override { return f_->sync(); }
    Result<void> close() override { return f_->close(); }
    const std::string& path() const override { return f_->path(); }

   private:
    FilePtr f_;
    std::atomic<std::uint64_t>& largest_;
    std::uint64_t written_ = 0;
  };

  std::atomic<std::uint64_t> largest_{0};
};

TEST_F(ChunkCacheTest, StoresAVerifiedChunkAndLeavesNoPart) {
  client_.serve(kBase + routePath(kHash), bodyOf(kBody).inPieces(5));
  auto cache = cacheFor();
  const std::string dst = ChunkCache::pathIn(cache.dir(), kHash);
  ASSERT_TRUE(disk_.put(uniquePartPath(dst), std::string(100, 'x')));  // left by a killed run

  auto got = cache.fetch(kChunk);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, dst);
  EXPECT_EQ(contentOf(disk_, dst), kBody);  // stored decoded
  EXPECT_FALSE(disk_.exists(uniquePartPath(dst)));
  EXPECT_TRUE(pauses().empty());
  EXPECT_EQ(client_.requests().at(0).coding, HttpClient::BodyCoding::kDecoded);
}

// Each row: the responses the server gives to every attempt, how many requests and which
// pauses follow, and the error returned.
TEST_F(ChunkCacheTest, RetryDecisions) {
  const std::string url = kBase + routePath(kHash);
  const Error reset =
      Error("GET " + url + ": HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)")
          .withKind(ErrorKind::kStreamReset);
  struct Case {
    const char* name;
    std::vector<test::FakeResponse> answers;
    int requests;
    std::vector<std::chrono::microseconds> pauses;
    std::string error;  // "" = success
  };
  const Case cases[] = {
      {"404 is final", {statusOnly(404, "Not Found")}, 1, {}, "404 Not Found"},
      {"504 Gateway Timeout is retried",
       {statusOnly(504, "Gateway Timeout")},
       3,
       {400ms, 1600ms},
       "504 Gateway Timeout"},
      {"504 Gateway Time-out is not",
       {statusOnly(504, "Gateway Time-out")},
       1,
       {},
       "504 Gateway Time-out"},
      {"408 Request Timeout is retried",
       {statusOnly(408, "Request Timeout")},
       3,
       {400ms, 1600ms},
       "408 Request Timeout"},
      {"stream reset is retried",
       {bodyOf(kBody).failingAfter(6, reset), bodyOf(kBody)},
       2,
       {400ms},
       ""},
      {"stream reset every time",
       {bodyOf(kBody).failingAfter(6, reset)},
       3,
       {400ms, 1600ms},
       reset.message()},
      {"time-out then success", {bodyOf(kBody).after(60s), bodyOf(kBody)}, 2, {400ms}, ""},
      {"time-out every time", {bodyOf(kBody).after(60s)}, 3, {400ms, 1600ms}, "timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    test::FakeClock clock;
    FakeHttpClient client(clock, 1500ms);
    client.serveInTurn(url, c.answers);
    ChunkCache cache{FileEnv{disk, clock}, client, kBase, kCacheDir};
    auto got = cache.fetch(kChunk);
    EXPECT_EQ(client.requestCount(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(clock.sleeps(), c.pauses);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(contentOf(disk, *got), kBody);
    } else {
      ASSERT_FALSE(got.has_value());
      if (c.error == "timeout") {
        EXPECT_TRUE(isTimeoutErr(&got.error())) << got.error().message();
      } else if (c.error == reset.message()) {
        EXPECT_EQ(got.error().message(), c.error);
      } else {
        EXPECT_EQ(got.error().message(), "GET " + url + ": " + c.error);
      }
      const std::string dst = ChunkCache::pathIn(cache.dir(), kHash);
      EXPECT_FALSE(disk.exists(dst));
      EXPECT_FALSE(disk.exists(uniquePartPath(dst)));
    }
  }
}

TEST_F(ChunkCacheTest, ABaseURLContainingTimeoutMakesEveryStatusRetryable) {
  client_.serve(kBase + "/timeout" + routePath(kHash), statusOnly(404, "Not Found"));
  auto cache = cacheFor(kBase + "/timeout/");
  auto got = cache.fetch(kChunk);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "GET " + kBase + "/timeout" + routePath(kHash) + ": 404 Not Found");
  EXPECT_EQ(client_.requestCount(), 3u);
}

TEST_F(ChunkCacheTest, HitsMakeNoRequestAndRefreshTimes) {
  auto cache = cacheFor();
  const std::string damaged = ChunkCache::pathIn(cache.dir(), kHash);
  ASSERT_TRUE(disk_.put(damaged, "damaged"));
  // Neither its size nor its bytes are looked at: the whole file's digest catches damage.
  auto got = cache.fetch(Chunk{kHash, 1000});
  ASSERT_TRUE(got.has_value());
  auto info = disk_.stat(*got);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mtime, clock_.now());
  EXPECT_EQ(info->atime, clock_.now());
  EXPECT_EQ(contentOf(disk_, damaged), "damaged");
  EXPECT_EQ(client_.requestCount(), 0u);
}

// Wrong content is the server's answer: it is named by chunk and URL and never retried,
// even where the URL holds "timeout" (which makes other failures retryable). A body past
// the chunk's size stops the transfer at once, so the ".part" file never grows past it.
TEST_F(ChunkCacheTest, WrongContentIsNamedAndNeverRetried) {
  struct Case {
    const char* name;
    test::FakeResponse answer;
    std::int64_t size;
    std::string error;  // after "chunk <hash> from <url>: "; "" = success
  } cases[] = {
      {"other bytes of its size", bodyOf("not a chunk!"), 12, "hash mismatch"},
      {"endless body", bodyOf("chunk").forever(), 12, "body larger than its size of 12 bytes"},
      // What a gzip bomb is once the client has decoded it.
      {"endless zeros", bodyOf(std::string(4096, '\0')).forever(), 12,
       "body larger than its size of 12 bytes"},
      {"one byte too many", bodyOf("chunk bytes\n!").inPieces(4), 12,
       "body larger than its size of 12 bytes"},
      {"short body", bodyOf("chunk"), 12, "hash mismatch: body ended after 5 of its 12 bytes"},
      {"size unknown (older manifest)", bodyOf(kBody), 0, ""},
      {"size unknown, other bytes", bodyOf("not a chunk"), 0, "hash mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    test::FakeClock clock;
    WriteMeter fs(disk);
    const std::string base = kBase + "/timeout";
    FakeHttpClient client(clock);
    client.serve(base + routePath(kHash), c.answer);
    ChunkCache cache{FileEnv{fs, clock}, client, base, kCacheDir};
    auto got = cache.fetch(Chunk{kHash, c.size});
    EXPECT_EQ(client.requestCount(), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
    const std::string dst = ChunkCache::pathIn(cache.dir(), kHash);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(contentOf(disk, dst), kBody);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(),
              "chunk " + kHash + " from " + base + routePath(kHash) + ": " + c.error);
    EXPECT_LE(fs.largest(), 12u);
    EXPECT_FALSE(disk.exists(dst));
    EXPECT_FALSE(disk.exists(uniquePartPath(dst)));
  }
}

// A chunk with a compressed copy is fetched as "<hash>.gz" and inflated; the copy's body is
// taken as served, whether or not the server labels it Content-Encoding: gzip. Everything
// wrong with a copy is wrong content (named, never retried, never more than the chunk's size
// written); a copy the server does not have falls back to the raw chunk, which no other
// failure does.
TEST_F(ChunkCacheTest, CompressedCopies) {
  const std::string gz = gzipped(kBody);
  const auto gzSize = static_cast<std::int64_t>(gz.size());
  const std::string raw = routePath(kHash);
  const std::string copy = raw + ".gz";
  struct Case {
    const char* name;
    test::FakeResponse copyAnswer;  // the response to "<hash>.gz"
    std::int64_t stated;            // the copy's length in the manifest
    std::vector<std::string> requested;
    std::string error;        // after "chunk <hash> from <url>.gz: "; "" = success
    bool wholeError = false;  // error is the whole message
  };
  auto body = [](const std::string& bytes) { return bodyOf(bytes).inPieces(7); };
  const std::string partial = gz.substr(0, gz.size() - 4);
  const std::string more = gzipped(kBody + "!");
  const std::string less = gzipped("chunk");
  const std::string other = gzipped("not a chunk!");
  auto len = [](const std::string& b) { return static_cast<std::int64_t>(b.size()); };
  const Case cases[] = {
      {"copy", body(gz), gzSize, {copy}, ""},
      {"copy not on the server (404)", statusOnly(404), gzSize, {copy, raw}, ""},
      {"copy not readable (403)", statusOnly(403), gzSize, {copy, raw}, ""},
      {"copy gone (410)", statusOnly(410), gzSize, {copy, raw}, ""},
      {"server error on the copy is final",
       statusOnly(500),
       gzSize,
       {copy},
       "GET <url>: 500 Internal Server Error",
       true},
      {"inflates to more than the chunk",
       body(more),
       len(more),
       {copy},
       "inflates to more than its size of 12 bytes"},
      {"inflates to less",
       body(less),
       len(less),
       {copy},
       "hash mismatch: inflated to 5 of its 12 bytes"},
      {"inflates to other bytes", body(other), len(other), {copy}, "hash mismatch"},
      {"truncated copy",
       body(partial),
       gzSize,
       {copy},
       "compressed copy ended after " + std::to_string(gz.size() - 4) + " of its " +
           std::to_string(gz.size()) + " bytes"},
      {"truncated copy of the stated length",
       body(partial),
       gzSize - 4,
       {copy},
       "compressed copy ended after " + std::to_string(gz.size() - 4) + " of its " +
           std::to_string(gz.size() - 4) + " bytes, in the middle of its stream"},
      {"copy longer than stated",
       body(gz + "xx"),
       gzSize,
       {copy},
       "body larger than its compressed size of " + std::to_string(gz.size()) + " bytes"},
      {"bytes after the stream",
       body(gz + "xx"),
       gzSize + 2,
       {copy},
       "data after the end of its compressed stream"},
      {"not gzip", bodyOf(kBody), 12, {copy}, "bad gzip body: incorrect header check"},
      {"gzip bomb",
       body(gzipped(std::string(16 << 20, '\0'))),
       1 << 20,
       {copy},
       "inflates to more than its size of 12 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    test::FakeClock clock;
    WriteMeter fs(disk);
    FakeHttpClient client(clock);
    client.serve(kBase + raw, bodyOf(kBody));
    client.serve(kBase + copy, c.copyAnswer);
    ChunkCache cache{FileEnv{fs, clock}, client, kBase, kCacheDir};
    auto got = cache.fetch(Chunk{kHash, 12, c.stated});
    std::vector<std::string> requested;
    for (const auto& r : client.requests()) {
      requested.push_back(r.url.substr(kBase.size()));
      // The copy is taken as the server holds it; the raw chunk as the client decodes it.
      EXPECT_EQ(r.coding, r.url.ends_with(".gz") ? HttpClient::BodyCoding::kAsSent
                                                 : HttpClient::BodyCoding::kDecoded);
    }
    EXPECT_EQ(requested, c.requested);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_LE(fs.largest(), 12u);
    const std::string dst = ChunkCache::pathIn(cache.dir(), kHash);
    EXPECT_FALSE(disk.exists(uniquePartPath(dst)));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(contentOf(disk, dst), kBody);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const std::string url = kBase + copy;
    if (c.wholeError) {
      EXPECT_EQ(got.error().message(), "GET " + url + ": 500 Internal Server Error");
    } else {
      EXPECT_EQ(got.error().message(), "chunk " + kHash + " from " + url + ": " + c.error);
    }
    EXPECT_FALSE(disk.exists(dst));
  }
}

// A copy's passing failures are retried as a raw chunk's are, on the copy; a chunk of
// unknown size is never fetched as a copy, since nothing would bound its inflation.
TEST_F(ChunkCacheTest, CompressedCopyRetriesAndUnsizedChunks) {
  const std::string gz = gzipped(kBody);
  const std::string copy = routePath(kHash) + ".gz";
  client_.serve(kBase + routePath(kHash), bodyOf(kBody));
  client_.serveInTurn(kBase + copy, {statusOnly(504, "Gateway Timeout"), bodyOf(gz)});
  auto cache = cacheFor();
  auto got = cache.fetch(Chunk{kHash, 12, static_cast<std::int64_t>(gz.size())});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(client_.urls(), (std::vector<std::string>{kBase + copy, kBase + copy}));
  EXPECT_EQ(pauses(), (std::vector<std::chrono::microseconds>{400ms}));

  ChunkCache unsized{FileEnv{disk_, clock_}, client_, kBase, "/tmp/other/cache"};
  ASSERT_TRUE(unsized.fetch(Chunk{kHash, 0, 30}).has_value());
  EXPECT_EQ(client_.urls().back(), kBase + routePath(kHash));
}

// A folder where a chunk belongs is not a chunk: it is removed and the chunk downloaded,
// so the cache heals instead of failing every run. One that cannot be removed (it holds
// something) fails the download, naming the path.
TEST_F(ChunkCacheTest, AFolderAtTheCachePathIsReplacedByTheChunk) {
  client_.serve(kBase + routePath(kHash), bodyOf(kBody));
  auto cache = cacheFor();
  const std::string dst = ChunkCache::pathIn(cache.dir(), kHash);
  ASSERT_TRUE(ensureDir(disk_, dst));
  EXPECT_FALSE(cache.has(kHash));

  auto got = cache.fetch(kChunk);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(contentOf(disk_, dst), kBody);
  EXPECT_TRUE(cache.has(kHash));
  EXPECT_EQ(client_.requestCount(), 1u);

  const Chunk other{sha256Hex("other"), 5};
  client_.serve(kBase + routePath(other.sha256), bodyOf("other"));
  const std::string blocked = ChunkCache::pathIn(cache.dir(), other.sha256);
  ASSERT_TRUE(disk_.put(blocked + "/inside", "x"));
  auto failed = cache.fetch(other);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find(blocked), std::string::npos) << failed.error().message();
  EXPECT_FALSE(disk_.exists(uniquePartPath(blocked)));
}

}  // namespace
}  // namespace vesk
