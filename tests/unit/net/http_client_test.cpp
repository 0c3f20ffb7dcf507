#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "net/chunk_url.h"
#include "net/http_get.h"
#include "support/fault_server.h"
#include "support/http_client_contract.h"
#include "support/loopback.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::FaultServer;
using test::FaultServerOptions;

// A body limit no test body comes near.
constexpr std::uint64_t kAmple = std::uint64_t{64} << 20;

FaultServerOptions serving(std::string protocols, std::string root = "") {
  FaultServerOptions o;
  o.protocols = std::move(protocols);
  o.root = std::move(root);
  return o;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustTestCA(); }
  const std::unique_ptr<HttpClient> client_ = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
};

// The curl client in this process, for the contract every client keeps.
class CurlClient {
 public:
  static void trustTestCA() { test::trustTestCA(); }
  static std::string host() { return "127.0.0.1"; }
  static constexpr bool kHttp2 = true;
  static std::string cannotConnect() { return "Couldn't connect to server"; }

  std::vector<test::Outcome> run(const test::ExchangeOptions& o,
                                 const std::vector<std::string>& urls) {
    clearProxies();
    for (const auto& a : o.setBefore) set(a);
    const std::unique_ptr<HttpClient> client =
        makeOsHttpClient(HttpClientOptions{.timeout = o.timeout});
    for (const auto& a : o.setAfter) set(a);
    auto got = test::exchangeAll(*client, o, urls);
    clearProxies();
    return got;
  }

 private:
  static void clearProxies() {
    for (const char* v :
         {"https_proxy", "http_proxy", "no_proxy", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY"}) {
      ::unsetenv(v);
    }
  }
  // NAME=VALUE, or NAME= to remove it.
  static void set(const std::string& assignment) {
    const std::size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
};

}  // namespace
}  // namespace vesk

namespace vesk::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Curl, HttpClientContract, CurlClient);
}  // namespace vesk::test

namespace vesk {
namespace {

TEST_F(HttpClientTest, ConcurrentRequestsShareOneHttp2Connection) {
  FaultServer server;
  std::string routes = "{";
  for (int i = 0; i < 6; ++i) {
    routes += (i ? "," : "") + std::string("\"/c") + std::to_string(i) + "\":{\"body\":\"chunk " +
              std::to_string(i) + "\"}";
  }
  server.setRoutes(routes + "}");

  std::vector<std::future<Result<std::string>>> results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      return httpGetBytes(*client_, server.baseURL() + "/c" + std::to_string(i), kAmple);
    }));
  }
  for (int i = 0; i < 6; ++i) {
    auto r = results[i].get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "chunk " + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& req : requests) EXPECT_EQ(req.httpVersion, "2.0");
}

// Bytes an HTTP/1.1 server sends past the end its content-length set belong to no
// response: a connection that carried them is not used again, so they never pass for the
// next response, whether they fit in the read that ended the body or fill the socket well
// beyond it. A request on another connection in between makes sure they have arrived
// before the next request could reuse the first connection.
TEST_F(HttpClientTest, AConnectionWithBytesPastTheResponseIsNotReused) {
  const std::string forged = "HTTP/1.1 200 OK\\r\\ncontent-length: 4\\r\\n\\r\\njunk";
  struct Case {
    std::string name, excess;
  } cases[] = {
      {"a forged response", forged},
      {"more than any read buffer", std::string(100000, 'j')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server(serving("h1"));
    server.setRoutes(R"({"/a": {"body": "declared", "excess": ")" + c.excess +
                     R"("}, "/b": {"body": "b's own"}})");
    auto a = httpGetBytes(*client_, server.baseURL() + "/a", kAmple);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(*a, "declared");
    const std::unique_ptr<HttpClient> other = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
    ASSERT_TRUE(httpGetBytes(*other, server.baseURL() + "/b", kAmple));
    auto b = httpGetBytes(*client_, server.baseURL() + "/b", kAmple);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(*b, "b's own");
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/a", "/b", "/b"}));
    EXPECT_EQ(server.connections(), 3);
  }
}

// A limit of connecting ends a connection not made in time (SYNs dropped, or a TLS handshake
// never answered) as its own kind, long before the request's limit, and a server that is
// slow to answer once connected only meets the request's limit.
TEST_F(HttpClientTest, TheLimitOfConnectingCoversOnlyConnecting) {
  FaultServer server;
  server.setRoutes(R"({"/slow-headers": {"delayMs": 1500, "body": "late"}})");
  test::SilentPort dropping;
  test::ListeningSocket unanswered;
  const std::unique_ptr<HttpClient> client =
      makeOsHttpClient(HttpClientOptions{.timeout = 20s, .connectTimeout = 500ms});
  for (int port : {dropping.port(), unanswered.port()}) {
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x";
    SCOPED_TRACE(url);
    const auto start = std::chrono::steady_clock::now();
    auto r = httpGetBytes(*client, url, kAmple);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(r.error().kind(), ErrorKind::kConnectTimeout);
    EXPECT_TRUE(r.error().timeout());
    EXPECT_TRUE(r.error().message().starts_with("GET " + url +
                                                ": connect timeout: no connection within 500 ms"))
        << r.error().message();
  }
  auto slow = httpGetBytes(*client, server.baseURL() + "/slow-headers", kAmple);
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(*slow, "late");
}

// Over HTTP/2 a broken body tells how it broke: a stream the server reset is its own kind,
// with the server's error code, and a connection dropped mid-body is not.
TEST_F(HttpClientTest, ABrokenHttp2BodyTellsAResetStreamFromADroppedConnection) {
  FaultServer server(serving("h2"));
  std::string body(4000, 'x');
  server.setRoutes(R"({"/reset": {"reset": true, "body": ")" + body + R"("},
                       "/dropped": {"dropAfter": 100, "body": ")" +
                   body + R"("}})");

  auto reset = httpGetBytes(*client_, server.baseURL() + "/reset", kAmple);
  ASSERT_FALSE(reset);
  EXPECT_NE(reset.error().message().find("stream"), std::string::npos) << reset.error().message();
  EXPECT_NE(reset.error().message().find("INTERNAL_ERROR"), std::string::npos);
  EXPECT_EQ(reset.error().kind(), ErrorKind::kStreamReset);
  EXPECT_EQ(reset.error().http2ErrorCode(), kHttp2InternalError);

  auto dropped = httpGetBytes(*client_, server.baseURL() + "/dropped", kAmple);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), ErrorKind::kOther);
}

// A value that would end the header line is never sent.
TEST_F(HttpClientTest, ValidatorsWithControlCharactersAreNotSent) {
  FaultServer server(serving("h1"));
  server.setRoutes(R"({"/m": {"body": "m"}})");
  auto got = httpGetIfChanged(*client_, server.baseURL() + "/m", kAmple,
                              {"\"a\"\r\nX-Injected: 1", "Sat, 02 Jan 2027 10:00:00 GMT\n"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->body, "m");
  const std::string h = server.requests().at(0).headersJson;
  for (const char* absent : {"x-injected", "if-none-match", "if-modified-since"}) {
    EXPECT_EQ(h.find(absent), std::string::npos) << absent << " in " << h;
  }
}

// A server that ends its HTTP/2 connection with GOAWAY as it takes a request, as nginx does
// at its requests-per-connection limit, has not answered it: the request goes again on a new
// connection instead of failing the caller.
TEST_F(HttpClientTest, ARequestRefusedByGoawayGoesAgainOnANewConnection) {
  FaultServer server(serving("h2"));
  server.setRoutes(R"({"/c": {"sequence": [{"goaway": true}, {"body": "chunk"}]}})");
  auto r = httpGetBytes(*client_, server.baseURL() + "/c", kAmple);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "chunk");
  EXPECT_EQ(server.connections(), 2);
}

// The roots are read when the client is made: SSL_CERT_FILE names the test CA's file, and
// without it the test server's certificate is refused.
TEST(HttpClientErrors, WithoutTheTestCAAmongTheRootsTheServerIsRefused) {
  test::trustTestCA();
  std::string trusted = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
  ::unsetenv("SSL_CERT_FILE");
  const std::unique_ptr<HttpClient> strict = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
  if (!trusted.empty()) ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);
  FaultServer server;
  server.setRoutes(R"({"/x": {"body": "secret"}})");
  auto untrusted = httpGetBytes(*strict, server.baseURL() + "/x", kAmple);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos)
      << untrusted.error().message();
  EXPECT_TRUE(server.paths().empty());
}

// A body that comes up to its limit is held in no more room than the limit, however the
// pieces arrive: growing room past it would cost memory the limit is there to bound.
TEST_F(HttpClientTest, ABodyAtItsLimitTakesNoRoomPastIt) {
  const std::string body(1'000'000, 'x');
  for (std::string protocols : {"h1", "h2"}) {
    SCOPED_TRACE(protocols);
    FaultServer server(serving(protocols));
    server.setRoutes(R"({"/full": {"body": ")" + body + R"("}})");
    auto r = httpGetBytes(*client_, server.baseURL() + "/full", body.size());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, body);
    EXPECT_LE(r->capacity(), body.size());
  }
}

TEST(ChunkURL, StripsTrailingSlashesAndFansOutByPrefix) {
  const std::string hash = "ab" + std::string(62, '0');
  struct Case {
    std::string base, want;
  } cases[] = {
      {"https://cdn.example", "https://cdn.example/chunks/ab/" + hash},
      {"https://cdn.example/", "https://cdn.example/chunks/ab/" + hash},
      {"https://cdn.example/game//", "https://cdn.example/game/chunks/ab/" + hash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(chunkURL(c.base, hash), c.want);
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Callers slower than the line make the client pause their streams; a paused HTTP/2 stream
// whose whole body has arrived must still end once its caller has caught up, not when the
// server next closes the idle connection.
TEST(HttpClientPause, SlowCallersOnOneHttp2ConnectionAllGetTheirWholeBodies) {
  test::trustTestCA();
  test::TempDir dir;
  constexpr int kFiles = 64;
  std::vector<std::string> bodies;
  std::mt19937 rng(11);
  for (int i = 0; i < kFiles; ++i) {
    std::string b(700 * 1024 + i, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    test::writeFile(dir / ("f" + std::to_string(i)), b);
    bodies.push_back(std::move(b));
  }
  test::NginxServer nginx(dir.path());
  const auto client = makeOsHttpClient(HttpClientOptions{.timeout = 20s});
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<Result<std::string>>> got;
    for (int i = 0; i < kFiles; ++i) {
      got.push_back(std::async(std::launch::async, [&, i]() -> Result<std::string> {
        std::string body;
        auto st = client->get(
            nginx.baseURL() + "/f" + std::to_string(i), [](const HttpStatus&) { return true; },
            [&](std::string_view piece) -> Result<void> {
              body.append(piece);
              std::this_thread::sleep_for(20ms);  // a caller slower than the line
              return {};
            });
        if (!st) return fail(std::move(st.error()));
        return body;
      }));
    }
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      auto r = got[i].get();
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(sha256Hex(*r), sha256Hex(bodies[i]));
    }
  }
}

}  // namespace
}  // namespace vesk
