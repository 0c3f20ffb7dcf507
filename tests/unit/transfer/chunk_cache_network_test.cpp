// The chunk cache over the system's real client and a real server, for what only a real
// exchange shows: the errors of a reset stream and of the client's time limit reach the
// retry decisions as such, a copy labelled Content-Encoding: gzip is taken as sent, and
// concurrent downloads share one connection. Everything else about the cache is in
// chunk_cache_test.cpp, on the in-memory client. The cache is held in memory, but for the
// workers that race to make its fan-out folder: that race is the real disk's.
#include "transfer/chunk_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "net/classify.h"
#include "platform/part_path.h"
#include "support/capture_console.h"
#include "support/fake_clock.h"
#include "support/fault_server.h"
#include "support/gzip.h"
#include "support/memory_file_system.h"
#include "support/stop_only_ticker.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "transfer/prefetch.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::FaultServer;
using test::FaultServerOptions;
using test::gzipped;
using test::MemoryFileSystem;
using test::readFile;
using test::writeFile;

const std::string kCacheDir = "/tmp/vesk-updater/cache";

std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

class ChunkCacheNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustTestCA(); }

  ChunkCache cacheFor(const std::string& baseURL) {
    return ChunkCache{FileEnv{disk_, clock_}, *client_, baseURL, kCacheDir};
  }
  std::string routePath(const std::string& hash) {
    return "/chunks/" + hash.substr(0, 2) + "/" + hash;
  }

  MemoryFileSystem disk_;
  test::FakeClock clock_;
  const std::unique_ptr<HttpClient> client_ = makeOsHttpClient(HttpClientOptions{.timeout = 20s});
};

const std::string kBody = "chunk bytes\n";
const std::string kHash = sha256Hex(kBody);
const Chunk kChunk{kHash, static_cast<std::int64_t>(kBody.size())};

// Each row: the responses the server gives to every attempt, how many requests and which
// pauses follow, and whether the download succeeds.
TEST_F(ChunkCacheNetworkTest, ResetsAndTimeLimitsOfTheRealClientAreRetried) {
  struct Case {
    const char* name;
    std::string route;
    int requests;
    std::vector<std::chrono::microseconds> pauses;
    bool succeeds;
  };
  const Case cases[] = {
      {"stream reset is retried",
       R"({"sequence": [{"reset": true, "body": "chunk bytes\n"},
           {"body": "chunk bytes\n"}]})",
       2,
       {400ms},
       true},
      {"time-out then success",
       R"({"sequence": [{"delayMs": 60000}, {"body": "chunk bytes\n"}]})",
       2,
       {400ms},
       true},
      {"time-out every time", R"({"delayMs": 60000})", 3, {400ms, 1600ms}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    test::FakeClock clock;
    FaultServer server(FaultServerOptions{.protocols = "h2", .root = "", .port = 0});
    server.setRoutes("{" + quoted(routePath(kHash)) + ": " + c.route + "}");
    const std::unique_ptr<HttpClient> shortClient =
        makeOsHttpClient(HttpClientOptions{.timeout = 1500ms});
    ChunkCache cache{FileEnv{disk, clock}, *shortClient, server.baseURL(), kCacheDir};
    auto got = cache.fetch(kChunk);
    EXPECT_EQ(server.paths().size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(clock.sleeps(), c.pauses);
    if (c.succeeds) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(disk.get(*got).value_or(""), kBody);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(isTimeoutErr(&got.error())) << got.error().message();
    }
  }
}

// The copy's bytes are taken as the server holds them, though it labels them gzip.
TEST_F(ChunkCacheNetworkTest, ACopyLabelledGzipIsTakenAsSent) {
  const std::string gz = gzipped(kBody);
  const std::string copy = routePath(kHash) + ".gz";
  FaultServer server;
  server.setRoutes("{" + quoted(copy) + R"(: {"bodyBase64": ")" + base64Encode(asBytes(gz)) +
                   R"(", "headers": {"content-encoding": "gzip"}}})");
  auto cache = cacheFor(server.baseURL());
  auto got = cache.fetch(Chunk{kHash, 12, static_cast<std::int64_t>(gz.size())});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(disk_.get(*got).value_or(""), kBody);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{copy}));
}

TEST_F(ChunkCacheNetworkTest, SixWorkersShareAFanOutFolderAndOneConnection) {
  // Contents whose hashes all begin with the same two characters, served from real files;
  // the workers race to make their fan-out folder on the real disk.
  test::TempDir root, dir;
  std::vector<Chunk> need;
  std::string prefix;
  for (int i = 0; need.size() < 24; ++i) {
    std::string body = "content " + std::to_string(i);
    std::string h = sha256Hex(body);
    if (prefix.empty()) prefix = h.substr(0, 2);
    if (h.substr(0, 2) != prefix) continue;
    need.push_back(Chunk{h, static_cast<std::int64_t>(body.size())});
    writeFile(root / ("chunks/" + prefix + "/" + h), body);
  }
  FaultServer server(FaultServerOptions{.protocols = "h2", .root = root.path(), .port = 0});
  const ChunkCache cache{FileEnv{osFileSystem(), clock_}, *client_, server.baseURL(),
                         dir / "cache"};
  test::CaptureConsole out;
  test::StopOnlyTicker ticker;
  auto r = prefetchChunks(
      need, {.requests = 6},
      [&](const Chunk& c) -> Result<void> {
        auto stored = cache.fetch(c);
        if (!stored) return fail(std::move(stored.error()));
        return {};
      },
      out, ticker);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  for (const Chunk& c : need) {
    EXPECT_EQ(sha256Hex(readFile(ChunkCache::pathIn(cache.dir(), c.sha256))), c.sha256);
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.paths().size(), need.size());
}

}  // namespace
}  // namespace vesk
