// A chunk over several origins: each failure of the first origin (after its own attempts)
// sends the chunk to the next, an origin that keeps failing goes to the back, and a chunk no
// origin gives names every origin's failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "net/chunk_url.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/gzip.h"
#include "support/memory_file.h"
#include "support/memory_file_system.h"
#include "transfer/chunk_cache.h"
#include "transfer/origin_order.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::FakeResponse;
using test::failureOnly;
using test::statusOnly;

const std::string kBase = "https://updates.test";
const std::string kMirror = "https://mirror.test";
// At 52 bytes it is longer than the "other bytes" served as wrong content, so that body is
// reported as ended early, not as too large.
const std::string kBody = "chunk bytes, compressible compressible compressible\n";
const std::string kHash = sha256Hex(kBody);

std::string rawURL(const std::string& origin) {
  return chunkURL(origin, kHash);
}
std::string copyURL(const std::string& origin) {
  return rawURL(origin) + ".gz";
}

// The list is rotated, not just led by the chosen origin: those listed before it move behind the
// rest in their old order, so starting with "m2" gives m2, b, m1.
TEST(OriginOrder, StartsWithTheInstallingOriginAndPutsThoseThatFailedTheReleaseLast) {
  const std::vector<std::string> configured = {"b", "m1", "m2"};
  EXPECT_EQ(OriginOrder::startingWith("b", configured), configured);
  EXPECT_EQ(OriginOrder::startingWith("m1", configured),
            (std::vector<std::string>{"m1", "m2", "b"}));
  EXPECT_EQ(OriginOrder::startingWith("m2", configured),
            (std::vector<std::string>{"m2", "b", "m1"}));
}

TEST(OriginOrder, AnOriginFailingSeveralRequestsInARowGoesToTheBack) {
  OriginOrder order({"b", "m1", "m2"});
  order.failed("b");
  order.failed("b");
  // Without this reset the failures on either side of it would add up to four, and "b" would
  // already be at the back at the first check. With it the count stands at two there, and the next
  // failure is the third in a row, which moves it.
  order.succeeded("b");  // the count starts again
  order.failed("b");
  order.failed("b");
  EXPECT_EQ(order.now(), (std::vector<std::string>{"b", "m1", "m2"}));
  order.failed("b");
  EXPECT_EQ(order.now(), (std::vector<std::string>{"m1", "m2", "b"}));
  for (int i = 0; i < OriginOrder::kDemoteAfter; ++i) order.failed("m1");
  EXPECT_EQ(order.now(), (std::vector<std::string>{"m2", "b", "m1"}));
}

// The disk, clock and client live as long as the fixture, so a test that runs several cases has to
// clear or offset what earlier ones left in them.
class OriginFailover : public ::testing::Test {
 protected:
  // Each call builds a new OriginOrder, so failure counts do not carry over from one returned
  // cache to the next. A test about demotion has to keep one cache; the table test relies on a
  // fresh one, or its many base failures would put the mirror first.
  ChunkCache cache() {
    return ChunkCache{FileEnv{disk_, clock_}, client_,
                      std::make_shared<OriginOrder>(std::vector<std::string>{kBase, kMirror}),
                      kCacheDir};
  }

  const std::string kCacheDir = "/tmp/vesk-updater/cache";
  test::MemoryFileSystem disk_;
  test::FakeClock clock_;
  // Declared after the clock because it is constructed from it, and members are initialised in
  // declaration order.
  test::FakeHttpClient client_{clock_};
};

// Every way the base can fail a chunk sends it to the mirror, after the attempts and pauses
// that failure has at one origin.
TEST_F(OriginFailover, EachFailureOfTheBaseSendsTheChunkToTheMirror) {
  struct Case {
    const char* name;
    bool copies;  // the manifest lists the chunk's gzip copy
    // URL and response pairs for the first origin only; the mirror's good answers are the same in
    // every case.
    std::vector<std::pair<std::string, FakeResponse>> base;
    // The exact URLs requested, in order and over both origins, repeats included.
    std::vector<std::string> asked;
    std::vector<std::chrono::microseconds> pauses;
  };
  const std::string gz = test::gzipped(kBody);
  const Error timeout = Error("GET " + rawURL(kBase) + ": timeout").markTimeout();
  // The message contains "timeout", a word that elsewhere makes a failure retryable, yet one
  // attempt is expected: the kind has to outweigh the text.
  const Error connect =
      Error("GET " + rawURL(kBase) + ": connect timeout").withKind(ErrorKind::kConnectTimeout);
  const Error reset =
      Error("GET " + rawURL(kBase) + ": stream 1 was reset: INTERNAL_ERROR (err 2)")
          .withHttp2ErrorCode(kHttp2InternalError);
  const std::vector<std::string> once = {rawURL(kBase), rawURL(kMirror)};
  // Three attempts have two pauses between them; no third pause comes before the mirror is asked.
  const std::vector<std::string> thrice = {rawURL(kBase), rawURL(kBase), rawURL(kBase),
                                           rawURL(kMirror)};
  const std::vector<std::chrono::microseconds> retried = {400ms, 1600ms};
  // The last two rows differ in where the copy's failure leads. A copy that arrives but does not
  // inflate goes straight to the mirror, without trying the base's raw chunk; its body has the
  // stated length, so only inflation can reject it. A copy answered with 404 falls back to the raw
  // chunk at the same origin first, and the mirror is then asked for its own copy again, not just
  // for the raw chunk.
  const Case cases[] = {
      {"404", false, {{rawURL(kBase), statusOnly(404)}}, once, {}},
      {"403", false, {{rawURL(kBase), statusOnly(403)}}, once, {}},
      {"410", false, {{rawURL(kBase), statusOnly(410)}}, once, {}},
      {"503", false, {{rawURL(kBase), statusOnly(503)}}, once, {}},
      {"504 after its retries", false, {{rawURL(kBase), statusOnly(504)}}, thrice, retried},
      {"a time-out after its retries", false, {{rawURL(kBase), failureOnly(timeout)}}, thrice,
       retried},
      {"a reset after its retries", false, {{rawURL(kBase), failureOnly(reset)}}, thrice, retried},
      {"no connection in time, not retried", false, {{rawURL(kBase), failureOnly(connect)}}, once,
       {}},
      {"connection refused", false,
       {{rawURL(kBase), failureOnly(Error("GET " + rawURL(kBase) + ": Connection refused"))}},
       once, {}},
      {"wrong bytes", false, {{rawURL(kBase), bodyOf("other bytes")}}, once, {}},
      {"a copy that does not inflate", true, {{copyURL(kBase), bodyOf(std::string(gz.size(), 'x'))}},
       {copyURL(kBase), copyURL(kMirror)}, {}},
      {"no copy and no chunk", true,
       {{copyURL(kBase), statusOnly(404)}, {rawURL(kBase), statusOnly(404)}},
       {copyURL(kBase), rawURL(kBase), copyURL(kMirror)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case stored the same chunk here, and a hit would make no request at all.
    disk_.removeAll(kCacheDir);
    client_.clearTable();
    // Requests and sleeps are read from these marks on, so that earlier cases do not count towards
    // this one.
    const std::size_t before = client_.requestCount();
    const std::size_t slept = clock_.sleeps().size();
    for (const auto& [url, response] : c.base) client_.serve(url, response);
    // The mirror offers both forms in every case, so which one is requested is the cache's choice.
    client_.serve(rawURL(kMirror), bodyOf(kBody));
    client_.serve(copyURL(kMirror), bodyOf(gz));
    Chunk chunk{kHash, static_cast<std::int64_t>(kBody.size())};
    // Stating a compressed length is what makes the cache ask for the ".gz" copy; without it the
    // raw chunk is requested.
    if (c.copies) chunk.compressedSize = static_cast<std::int64_t>(gz.size());

    auto got = cache().fetch(chunk);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(disk_.get(*got).value_or(""), kBody);
    const auto urls = client_.urls();
    EXPECT_EQ(std::vector<std::string>(urls.begin() + static_cast<std::ptrdiff_t>(before), urls.end()),
              c.asked);
    const auto sleeps = clock_.sleeps();
    EXPECT_EQ(std::vector<std::chrono::microseconds>(
                  sleeps.begin() + static_cast<std::ptrdiff_t>(slept), sleeps.end()),
              c.pauses);
  }
}

TEST_F(OriginFailover, AChunkNoOriginGivesNamesEachOriginsFailureInOrder) {
  // Two different kinds of failure, a status and wrong content, show that each origin's own
  // message is kept whole behind its name, joined by " | ".
  client_.serve(rawURL(kBase), statusOnly(404));
  client_.serve(rawURL(kMirror), bodyOf("other bytes"));
  auto got = cache().fetch(Chunk{kHash, static_cast<std::int64_t>(kBody.size())});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "chunk " + kHash + " failed at every origin: " + kBase + ": GET " + rawURL(kBase) +
                ": 404 Not Found | " + kMirror + ": chunk " + kHash + " from " + rawURL(kMirror) +
                ": hash mismatch: body ended after 11 of its " + std::to_string(kBody.size()) +
                " bytes");
}

// The destination's own failure is no origin's: it is returned at once.
TEST_F(OriginFailover, AFailureToWriteTheChunkIsNotTakenToTheNextOrigin) {
  // The base answers correctly, so the write is the only thing that can fail. The error comes back
  // bare, without the chunk, a URL or the list of origins, and the mirror is never asked.
  client_.serve(rawURL(kBase), bodyOf(kBody));
  test::MemoryFile readOnly("");
  auto got = cache().fetchInto(Chunk{kHash, static_cast<std::int64_t>(kBody.size())}, readOnly, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read only");
  EXPECT_EQ(client_.urls(), std::vector<std::string>{rawURL(kBase)});
}

// After a few chunks in a row have failed at the base, the next ones go to the mirror first.
TEST_F(OriginFailover, ADeadBaseStopsBeingAskedFirst) {
  // One cache for all the chunks, since the failures in a row are counted in its OriginOrder.
  const ChunkCache shared = cache();
  std::vector<std::string> bodies;
  // There must be more chunks than kDemoteAfter, or none would be left to go to the mirror first.
  for (int i = 0; i < 6; ++i) bodies.push_back("chunk " + std::to_string(i));
  for (const std::string& body : bodies) {
    const std::string h = sha256Hex(body);
    // A refused connection is not retried, so each chunk that tries the base costs it exactly one
    // request and adds one failure.
    client_.serve(chunkURL(kBase, h),
                  failureOnly(Error("GET " + chunkURL(kBase, h) + ": Connection refused")));
    client_.serve(chunkURL(kMirror, h), bodyOf(body));
  }
  for (const std::string& body : bodies) {
    auto got = shared.fetch(Chunk{sha256Hex(body), static_cast<std::int64_t>(body.size())});
    ASSERT_TRUE(got) << got.error().message();
  }
  // With demotion at the third failure, chunks 0 to 2 ask the base and then the mirror, and chunks
  // 3 to 5 the mirror alone: 3 requests to the base and 6 + 3 = 9 in all.
  int toBase = 0;
  for (const std::string& url : client_.urls()) toBase += url.starts_with(kBase) ? 1 : 0;
  EXPECT_EQ(toBase, OriginOrder::kDemoteAfter);
  EXPECT_EQ(client_.requestCount(), bodies.size() + OriginOrder::kDemoteAfter);
}

}  // namespace
}  // namespace vesk
