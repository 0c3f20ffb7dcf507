#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/sha256.h"
#include "net/chunk_url.h"
#include "net/http_get.h"
#include "net/inflater.h"
#include "support/connect_proxy.h"
#include "support/fault_server.h"
#include "support/gzip.h"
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

TEST_F(HttpClientTest, SequentialRequestsReuseTheConnection) {
  for (std::string protocols : {"h1", "h2"}) {
    SCOPED_TRACE(protocols);
    FaultServer server(serving(protocols));
    server.setRoutes(R"({"/a": {"body": "a"}, "/b": {"body": "b"}})");
    for (const char* path : {"/a", "/b", "/a"}) {
      auto r = httpGetBytes(*client_, server.baseURL() + path, kAmple);
      ASSERT_TRUE(r) << r.error().message();
    }
    EXPECT_EQ(server.connections(), 1);
  }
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

TEST_F(HttpClientTest, TimeLimitCoversHandshakeHeadersAndBody) {
  FaultServer server;
  server.setRoutes(R"({"/slow-headers": {"delayMs": 60000, "body": "late"},
                       "/slow-body": {"body": "0123456789", "stallAfter": 4},
                       "/trickle": {"body": ")" +
                   std::string(600, 't') + R"(", "trickleMs": 100}})");
  // Listening, never accepting: the TCP connection is made, the TLS handshake never answered.
  test::ListeningSocket silent;
  const std::string silentURL = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  const std::unique_ptr<HttpClient> quick = makeOsHttpClient(HttpClientOptions{.timeout = 300ms});
  for (std::string url : {server.baseURL() + "/slow-headers", server.baseURL() + "/slow-body",
                          server.baseURL() + "/trickle", silentURL}) {
    SCOPED_TRACE(url);
    auto r = httpGetBytes(*quick, url, kAmple);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().timeout());
    EXPECT_NE(r.error().message().find("timeout"), std::string::npos) << r.error().message();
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

TEST_F(HttpClientTest, BrokenBodiesFailTheExchange) {
  FaultServer server;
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

// The status text is the code and the reason phrase as an HTTP/1.1 server sent it, and
// the standard phrase over HTTP/2, which carries none.
TEST_F(HttpClientTest, StatusTextKeepsTheServersReasonPhrase) {
  const std::string routes = R"({"/gw": {"status": 504, "reason": "Gateway Time-out"},
                                 "/gone": {"status": 404, "reason": "Not Found"},
                                 "/empty": {"status": 204},
                                 "/part": {"status": 206, "reason": "Partial Content", "body": "ab"}})";
  struct Case {
    std::string protocols, path, text;
  } cases[] = {
      {"h1", "/gw", "504 Gateway Time-out"},  {"h2", "/gw", "504 Gateway Timeout"},
      {"h1", "/gone", "404 Not Found"},       {"h2", "/empty", "204 No Content"},
      {"h1", "/part", "206 Partial Content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocols + " " + c.path);
    FaultServer server(serving(c.protocols));
    server.setRoutes(routes);
    std::string url = server.baseURL() + c.path;
    auto r = httpGetBytes(*client_, url, kAmple);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "GET " + url + ": " + c.text);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttps) {
  FaultServer server;
  server.setRoutes(R"({"/moved": {"redirect": "/final", "status": 301},
                       "/final": {"body": "here"},
                       "/downgrade": {"redirect": "http://127.0.0.1:9/final"},
                       "/loop": {"redirect": "/loop"}})");
  auto moved = httpGetBytes(*client_, server.baseURL() + "/moved", kAmple);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, "here");

  auto down = httpGetBytes(*client_, server.baseURL() + "/downgrade", kAmple);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "GET " + server.baseURL() +
                                        "/downgrade: refused redirect to http://127.0.0.1:9/final: "
                                        "only https:// redirects are followed");

  auto loop = httpGetBytes(*client_, server.baseURL() + "/loop", kAmple);
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().message().find("10"), std::string::npos) << loop.error().message();
  // The first request and ten redirects, no more.
  auto paths = server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/loop"), 11) << loop.error().message();
}

// The request carries only what the protocol needs: it asks for gzip, and nothing else
// of ours (no cookies, no user agent, no Accept).
TEST_F(HttpClientTest, AsksForGzipUndoesItAndSendsNoHeadersOfItsOwn) {
  for (std::string protocols : {"h1", "h2"}) {
    SCOPED_TRACE(protocols);
    FaultServer server(serving(protocols));
    server.setRoutes(R"({"/z": {"gzip": true, "body": "plain text after decoding\n"}})");
    auto r = httpGetBytes(*client_, server.baseURL() + "/z", kAmple);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "plain text after decoding\n");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& h = reqs[0].headersJson;
    EXPECT_NE(h.find(R"("accept-encoding":"gzip")"), std::string::npos) << h;
    for (const char* absent : {"user-agent", "cookie", "\"accept\""}) {
      EXPECT_EQ(h.find(absent), std::string::npos) << absent << " in " << h;
    }
  }
}

// A conditional request carries the caller's values exactly as given and nothing when it
// has none; the final response's ETag and Last-Modified come back as the server sent them,
// also after a redirect. A 304 is success only as the answer to a conditional request.
TEST_F(HttpClientTest, ConditionalRequestsAndValidators) {
  const HttpValidators held{"W/\"65a-5f0\"", "Sat, 02 Jan 2027 10:00:00 GMT"};
  for (std::string protocols : {"h1", "h2"}) {
    SCOPED_TRACE(protocols);
    FaultServer server(serving(protocols));
    server.setRoutes(R"({
      "/same": {"status": 304, "headers": {"etag": "W/\"65a-5f0\"",
                                           "last-modified": "Sat, 02 Jan 2027 10:00:00 GMT"}},
      "/new": {"body": "fresh", "headers": {"etag": "\"77b-600\"",
                                            "last-modified": "Sun, 03 Jan 2027 10:00:00 GMT"}},
      "/moved": {"redirect": "/new"},
      "/bare": {"body": "no validators"}})");
    const std::string base = server.baseURL();

    auto same = httpGetIfChanged(*client_, base + "/same", kAmple, held);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_TRUE(same->notModified);
    EXPECT_EQ(same->body, "");
    EXPECT_EQ(same->validators, held);

    auto moved = httpGetIfChanged(*client_, base + "/moved", kAmple, {held.etag, ""});
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_FALSE(moved->notModified);
    EXPECT_EQ(moved->body, "fresh");
    EXPECT_EQ(moved->validators, (HttpValidators{"\"77b-600\"", "Sun, 03 Jan 2027 10:00:00 GMT"}));

    auto bare = httpGetIfChanged(*client_, base + "/bare", kAmple, {});
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->validators, HttpValidators{});

    auto plain = httpGetBytes(*client_, base + "/same", kAmple);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "GET " + base + "/same: 304 Not Modified");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 5u);
    const std::string etag = R"("if-none-match":"W/\"65a-5f0\"")";
    const std::string since = R"("if-modified-since":"Sat, 02 Jan 2027 10:00:00 GMT")";
    struct Want {
      std::string path;
      bool etag, since;
    } wants[] = {{"/same", true, true},
                 {"/moved", true, false},
                 {"/new", true, false},  // the conditions go on every hop
                 {"/bare", false, false},
                 {"/same", false, false}};
    for (std::size_t i = 0; i < reqs.size(); ++i) {
      SCOPED_TRACE(wants[i].path);
      const std::string& h = reqs[i].headersJson;
      EXPECT_EQ(reqs[i].path, wants[i].path);
      // Sent with exactly the value given, or not at all.
      EXPECT_EQ(h.find(wants[i].etag ? etag : "if-none-match") != std::string::npos, wants[i].etag)
          << h;
      EXPECT_EQ(h.find(wants[i].since ? since : "if-modified-since") != std::string::npos,
                wants[i].since)
          << h;
    }
  }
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

// A file that is itself compressed is taken as the server holds it, whether or not the
// server labels it Content-Encoding: gzip; gzip is still asked for, so a store that keeps
// the file compressed sends it as it is.
TEST_F(HttpClientTest, TakesACompressedFileAsSent) {
  const std::string text = "a chunk's bytes, compressed by the publisher\n";
  const std::string gz = test::gzipped(text);
  FaultServer server(serving("both"));
  server.setRoutes(R"({"/plain.gz": {"bodyBase64": ")" + base64Encode(asBytes(gz)) +
                   R"("}, "/labelled.gz": {"body": "a chunk's bytes, compressed by the publisher\n",
                   "gzip": true}})");
  auto asSent = [&](const std::string& path) {
    std::string body;
    auto r = client_->get(
        server.baseURL() + path, [](const HttpStatus& s) { return s.code == 200; },
        [&](std::string_view piece) -> Result<void> {
          body += piece;
          return {};
        },
        HttpClient::BodyCoding::kAsSent);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return body;
  };
  EXPECT_EQ(asSent("/plain.gz"), gz);
  std::string inflated;
  Inflater inflater(Inflater::Format::kGzip, "test");
  ASSERT_TRUE(inflater.feed(asSent("/labelled.gz"), [&](std::string_view out) -> Result<void> {
    inflated += out;
    return {};
  }));
  EXPECT_TRUE(inflater.finished());
  EXPECT_EQ(inflated, text);
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.headersJson.find(R"("accept-encoding":"gzip")"), std::string::npos);
  }
}

// A body far larger than the client's buffer reaches a slow reader intact, over both
// protocols: the transfer waits for the reader instead of piling up bytes.
TEST_F(HttpClientTest, StreamsLargeBodiesToTheSinkInOrder) {
  test::TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  test::writeFile(dir / "big.bin", big);
  for (std::string protocols : {"h1", "h2"}) {
    SCOPED_TRACE(protocols);
    FaultServer server(serving(protocols, dir.path()));
    Sha256 digest;
    std::size_t received = 0, pieces = 0, largest = 0;
    auto st = client_->get(
        server.baseURL() + "/big.bin", [](const HttpStatus& s) { return s.code == 200; },
        [&](std::string_view piece) -> Result<void> {
          digest.update(piece);
          received += piece.size();
          largest = std::max(largest, piece.size());
          ++pieces;
          return {};
        });
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->text, "200 OK");
    EXPECT_EQ(received, big.size());
    EXPECT_EQ(digest.finishHex(), sha256Hex(big));
    EXPECT_LE(largest, 512u * 1024u);
  }
}

TEST_F(HttpClientTest, CallerCanDeclineTheBodyOrStopIt) {
  FaultServer server;
  server.setRoutes(R"({"/missing": {"status": 404, "body": "not for you"},
                       "/data": {"body": "0123456789"}})");
  bool sinkCalled = false;
  auto declined = client_->get(
      server.baseURL() + "/missing", [](const HttpStatus& s) { return s.code == 200; },
      [&](std::string_view) -> Result<void> {
        sinkCalled = true;
        return {};
      });
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->code, 404);
  EXPECT_FALSE(sinkCalled);

  auto stopped = client_->get(
      server.baseURL() + "/data", [](const HttpStatus&) { return true; },
      [](std::string_view) -> Result<void> { return fail("write chunk: disk full"); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "write chunk: disk full");

  // The client is still usable afterwards.
  auto again = httpGetBytes(*client_, server.baseURL() + "/data", kAmple);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, "0123456789");
}

TEST(HttpClientErrors, UnreachableAndUntrustedServersFail) {
  test::ClosedPort closed;
  const std::unique_ptr<HttpClient> client = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
  auto refused =
      httpGetBytes(*client, "https://127.0.0.1:" + std::to_string(closed.port()) + "/x", kAmple);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().timeout());
  EXPECT_TRUE(refused.error().message().starts_with("GET https://127.0.0.1:"))
      << refused.error().message();

  // Without the test CA among the trusted roots the server's certificate is refused.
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

// Proxies come from HTTPS_PROXY and NO_PROXY as they were when the client was made; later
// changes to the environment do not count. HTTP_PROXY is for http:// URLs only. The proxy
// is a real one, which logs where each tunnel went.
TEST(HttpClientProxy, FollowsTheEnvironmentReadAtCreation) {
  test::trustTestCA();
  FaultServer server;
  server.setRoutes(R"({"/p": {"body": "direct or not"}})");
  test::ConnectProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  const std::string hostPort = "127.0.0.1:" + std::to_string(proxy.port());
  const char* variables[] = {"https_proxy", "http_proxy", "no_proxy",
                             "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY"};
  struct Case {
    std::string name, httpsProxy, httpProxy, noProxy;
    bool viaProxy;
  } cases[] = {
      {"through the proxy", proxy.url(), "", "", true},
      {"proxy given without a scheme", hostPort, "", "", true},
      {"host listed in NO_PROXY", proxy.url(), "", "example.org,127.0.0.1", false},
      {"NO_PROXY is *", proxy.url(), "", "*", false},
      {"another domain in NO_PROXY", proxy.url(), "", "example.org,.localhost.example", true},
      {"HTTP_PROXY only", "", proxy.url(), "", false},
      {"no proxy set", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* v : variables) ::unsetenv(v);
    if (!c.httpsProxy.empty()) ::setenv("HTTPS_PROXY", c.httpsProxy.c_str(), 1);
    if (!c.httpProxy.empty()) ::setenv("HTTP_PROXY", c.httpProxy.c_str(), 1);
    if (!c.noProxy.empty()) ::setenv("NO_PROXY", c.noProxy.c_str(), 1);
    const std::unique_ptr<HttpClient> client = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
    // Flip the environment: the client must keep what it read.
    ::setenv("HTTPS_PROXY", c.httpsProxy.empty() ? proxy.url().c_str() : "", 1);
    ::setenv("NO_PROXY", c.noProxy.empty() ? "*" : "", 1);

    std::size_t connectsBefore = proxy.targets().size();
    std::size_t requestsBefore = server.paths().size();
    auto r = httpGetBytes(*client, server.baseURL() + "/p", kAmple);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "direct or not");
    EXPECT_EQ(server.paths().size(), requestsBefore + 1);
    auto connects = proxy.targets();
    if (c.viaProxy) {
      ASSERT_EQ(connects.size(), connectsBefore + 1);
      EXPECT_EQ(connects.back(), target);
    } else {
      EXPECT_EQ(connects.size(), connectsBefore);
    }
  }
  for (const char* v : variables) ::unsetenv(v);
}

// A proxy that cannot be reached fails the request, never a quiet direct connection, and
// the error names it.
TEST(HttpClientProxy, AnUnreachableProxyFailsTheRequestAndIsNamed) {
  test::trustTestCA();
  FaultServer server;
  server.setRoutes(R"({"/p": {"body": "p"}})");
  test::ClosedPort closed;
  ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(closed.port())).c_str(), 1);
  const std::unique_ptr<HttpClient> client = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
  ::unsetenv("HTTPS_PROXY");
  auto r = httpGetBytes(*client, server.baseURL() + "/p", kAmple);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().timeout());
  EXPECT_NE(r.error().message().find(std::to_string(closed.port())), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(server.paths().empty());
}

// A body past the caller's limit fails as soon as it passes, counted after gzip decoding:
// an endless body and a gzip bomb of 1 TiB end with the limit's error, not with the time
// limit, and the client is usable afterwards.
TEST_F(HttpClientTest, BodyLimitStopsEndlessAndGzipBombedBodies) {
  const std::string routes = R"({"/endless": {"endless": true},
                                 "/bomb": {"gzipBomb": 1048576},
                                 "/ten": {"body": "0123456789"},
                                 "/ten.gz": {"body": "0123456789", "gzip": true}})";
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string error;  // "" = the body arrives
  } cases[] = {
      {"/endless", 1 << 20, "body larger than 1 MiB limit"},
      {"/bomb", 16 << 20, "body larger than 16 MiB limit"},
      {"/ten", 10, ""},
      {"/ten", 9, "body larger than 9 bytes limit"},
      {"/ten.gz", 10, ""},  // its gzip form on the wire is longer than 10 bytes
      {"/ten.gz", 9, "body larger than 9 bytes limit"},
  };
  // Ample time: what must end each transfer is the body limit, and 16 MiB of a bomb pass
  // through the client in pieces, which a loaded machine under a sanitizer makes slow.
  const std::unique_ptr<HttpClient> patient = makeOsHttpClient(HttpClientOptions{.timeout = 60s});
  for (std::string protocols : {"h1", "h2"}) {
    FaultServer server(serving(protocols));
    server.setRoutes(routes);
    for (const auto& c : cases) {
      SCOPED_TRACE(protocols + " " + c.path + " " + std::to_string(c.limit));
      const std::string url = server.baseURL() + c.path;
      auto r = httpGetBytes(*patient, url, c.limit);
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "0123456789");
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "GET " + url + ": " + c.error);
        EXPECT_FALSE(r.error().timeout());
      }
    }
    auto after = httpGetBytes(*patient, server.baseURL() + "/ten", kAmple);
    ASSERT_TRUE(after) << after.error().message();
  }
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
