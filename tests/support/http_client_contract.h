// What every HttpClient promises, put to each of them against the real test servers on
// loopback: one set of typed tests over a client under test. A test file instantiates it
// for its client with INSTANTIATE_TYPED_TEST_SUITE_P(<name>, HttpClientContract, <Client>).
//
// A Client is default-constructible and has
//   static void trustTestCA();      makes the test CA trusted by the clients it makes
//   static std::string host();      the name the servers are reached by
//   static constexpr bool kHttp2;   whether it speaks HTTP/2 to a server that offers it
//   static std::string cannotConnect();  how the error of a port that refuses connections ends
//   std::vector<Outcome> run(const ExchangeOptions&, const std::vector<std::string>& urls);
//                                   a new client made as the options say, one exchange per URL
// Tests that only one client can pass stay in that client's test file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/sha256.h"
#include "net/inflater.h"
#include "support/connect_proxy.h"
#include "support/fault_server.h"
#include "support/gzip.h"
#include "support/http_exchange.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace vesk::test {

using ExchangeMode = ExchangeOptions::Mode;

template <typename Client>
class HttpClientContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Client::trustTestCA(); }

  // The servers' protocols each test runs over: HTTP/1.1 only, and both, where a client
  // that speaks HTTP/2 takes it.
  static std::vector<std::string> protocols() { return {"h1", "both"}; }
  static FaultServerOptions serving(std::string protocols, std::string root = "") {
    FaultServerOptions o;
    o.protocols = std::move(protocols);
    o.root = std::move(root);
    return o;
  }
  static std::string baseURL(const FaultServer& server) { return urlOf(server.port()); }
  static std::string urlOf(int port) {
    return "https://" + Client::host() + ":" + std::to_string(port);
  }
  // Whether the client speaks HTTP/2 to a server serving protocols.
  static bool overHttp2(const std::string& protocols) {
    return Client::kHttp2 && protocols != "h1";
  }

  std::vector<Outcome> run(const std::vector<std::string>& urls, ExchangeOptions o = {}) {
    auto got = client_.run(o, urls);
    EXPECT_EQ(got.size(), urls.size());
    got.resize(urls.size());
    return got;
  }

 private:
  Client client_;
};

TYPED_TEST_SUITE_P(HttpClientContract);

TYPED_TEST_P(HttpClientContract, SequentialRequestsReuseTheConnection) {
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    server.setRoutes(R"({"/a": {"body": "a"}, "/b": {"body": "b"}})");
    const std::string base = this->baseURL(server);
    for (const auto& o : this->run({base + "/a", base + "/b", base + "/a"})) {
      EXPECT_EQ(o.kind, "ok") << o.message;
    }
    EXPECT_EQ(server.connections(), 1);
  }
}

// Six workers at once, each with its own request on the one client: all succeed, and each
// is in flight at the same time as the others (each answer is held back for two seconds, and
// HTTP/1.1 carries one exchange per connection, so six connections show six at once).
TYPED_TEST_P(HttpClientContract, SixConcurrentRequestsAllSucceed) {
  FaultServer server(this->serving("h1"));
  std::string routes = "{";
  std::vector<std::string> urls;
  for (int i = 0; i < 6; ++i) {
    routes += (i ? "," : "") + std::string("\"/c") + std::to_string(i) +
              "\":{\"delayMs\":2000,\"body\":\"chunk " + std::to_string(i) + "\"}";
    urls.push_back(this->baseURL(server) + "/c" + std::to_string(i));
  }
  server.setRoutes(routes + "}");
  auto got = this->run(urls, {.parallel = true});
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].kind, "ok") << got[i].message;
    EXPECT_EQ(got[i].sha256, sha256Hex("chunk " + std::to_string(i)));
  }
  EXPECT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(server.connections(), 6);
}

// One limit per request covers a TLS handshake that is never answered, the wait for
// headers, a redirect on the way, a stalled body and a body that trickles in forever; each
// ends with a time-out error soon after it.
TYPED_TEST_P(HttpClientContract, TimeLimitCoversHandshakeHeadersRedirectsAndBody) {
  // Listening, never accepting: the TCP connection is made, the TLS handshake never answered.
  ListeningSocket silent;
  constexpr long long kLimitMs = 1500;
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    server.setRoutes(R"({"/slow-headers": {"delayMs": 60000, "body": "late"},
                         "/via-redirect": {"redirect": "/slow-headers"},
                         "/slow-body": {"body": "0123456789", "stallAfter": 4},
                         "/trickle": {"body": ")" +
                     std::string(600, 't') + R"(", "trickleMs": 100}})");
    const std::string base = this->baseURL(server);
    const std::vector<std::string> urls = {base + "/slow-headers", base + "/via-redirect",
                                           base + "/slow-body", base + "/trickle",
                                           this->urlOf(silent.port()) + "/x"};
    auto got = this->run(urls, {.timeout = std::chrono::milliseconds(kLimitMs), .parallel = true});
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(urls[i]);
      ASSERT_EQ(got[i].kind, "error");
      EXPECT_TRUE(got[i].timeout) << got[i].message;
      EXPECT_NE(got[i].message.find("timeout"), std::string::npos) << got[i].message;
      EXPECT_TRUE(got[i].message.starts_with("GET " + urls[i] + ": ")) << got[i].message;
      // Slack for a loaded machine; without the limit these would run for a minute.
      EXPECT_LT(got[i].ms, kLimitMs + 5000);
    }
  }
}

// Bodies that end before their length are errors, not short successes, and not time-outs.
TYPED_TEST_P(HttpClientContract, BrokenBodiesFailTheExchange) {
  const std::string body(4000, 'x');
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    server.setRoutes(R"({"/reset": {"reset": true, "body": ")" + body + R"("},
                         "/dropped": {"dropAfter": 100, "body": ")" +
                     body + R"("},
                         "/dropped.gz": {"dropAfter": 20, "gzip": true, "body": ")" +
                     body + R"("}})");
    std::vector<std::string> urls;
    for (const char* p : {"/reset", "/dropped", "/dropped.gz"}) {
      urls.push_back(this->baseURL(server) + p);
    }
    auto got = this->run(urls);
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(urls[i]);
      EXPECT_EQ(got[i].kind, "error");
      EXPECT_TRUE(got[i].message.starts_with("GET " + urls[i] + ": ")) << got[i].message;
      EXPECT_FALSE(got[i].timeout) << got[i].message;
    }
  }
}

// The status text is the code and the reason phrase exactly as an HTTP/1.1 server sent it,
// and the standard phrase over HTTP/2, which carries none.
TYPED_TEST_P(HttpClientContract, StatusTextKeepsTheServersReasonPhrase) {
  const std::string routes = R"({"/gw": {"status": 504, "reason": "Gateway Time-out"},
                                 "/gone": {"status": 404, "reason": "Not Found"},
                                 "/empty": {"status": 204},
                                 "/part": {"status": 206, "reason": "Partial Content", "body": "ab"},
                                 "/odd": {"status": 503, "reason": "Back Soon, Maybe"}})";
  struct Case {
    std::string path, http1, http2;
  } cases[] = {
      {"/gw", "504 Gateway Time-out", "504 Gateway Timeout"},
      {"/gone", "404 Not Found", "404 Not Found"},
      {"/empty", "204 No Content", "204 No Content"},
      {"/part", "206 Partial Content", "206 Partial Content"},
      {"/odd", "503 Back Soon, Maybe", "503 Service Unavailable"},
  };
  for (const auto& protocols : this->protocols()) {
    FaultServer server(this->serving(protocols));
    server.setRoutes(routes);
    std::vector<std::string> urls;
    for (const auto& c : cases) urls.push_back(this->baseURL(server) + c.path);
    auto got = this->run(urls);
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(protocols + " " + cases[i].path);
      const std::string& text = this->overHttp2(protocols) ? cases[i].http2 : cases[i].http1;
      EXPECT_EQ(got[i].kind, "error");
      EXPECT_EQ(got[i].message, "GET " + urls[i] + ": " + text);
      EXPECT_FALSE(got[i].timeout);
    }
  }
}

TYPED_TEST_P(HttpClientContract, RedirectsAreFollowedOnlyToHttpsAndAtMostTenTimes) {
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    const std::string base = this->baseURL(server);
    server.setRoutes(R"({"/moved": {"redirect": "/final", "status": 301},
                         "/dir/relative": {"redirect": "../final", "status": 307},
                         "/absolute": {"redirect": ")" +
                     base + R"(/final", "status": 308},
                         "/final": {"body": "here"},
                         "/downgrade": {"redirect": "http://127.0.0.1:9/final"},
                         "/loop": {"redirect": "/loop"}})");
    auto got = this->run({base + "/moved", base + "/dir/relative", base + "/absolute",
                          base + "/downgrade", base + "/loop"});
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(got[i].kind, "ok") << got[i].message;
      EXPECT_EQ(got[i].sha256, sha256Hex("here"));
    }
    EXPECT_EQ(got[3].message, "GET " + base +
                                  "/downgrade: refused redirect to http://127.0.0.1:9/final: only "
                                  "https:// redirects are followed");
    EXPECT_FALSE(got[3].timeout);
    EXPECT_EQ(got[4].kind, "error");
    for (const char* word : {"10", "redirects"}) {
      EXPECT_NE(got[4].message.find(word), std::string::npos) << got[4].message;
    }

    // The first request and ten redirects, no more; the redirects' bodies are read away, so
    // the whole chain runs on one kept-alive connection.
    auto requests = server.requests();
    std::vector<LoggedRequest> loop;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(loop),
                 [](const LoggedRequest& r) { return r.path == "/loop"; });
    ASSERT_EQ(loop.size(), 11u);
    for (const auto& r : loop) EXPECT_EQ(r.connection, loop.front().connection);
  }
}

// The request carries only what the protocol needs: it asks for gzip, and nothing else
// of ours (no cookies, even after the server set one; no user agent, no Accept).
TYPED_TEST_P(HttpClientContract, AsksForGzipUndoesItAndSendsNoHeadersOfItsOwn) {
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    server.setRoutes(R"({"/login": {"body": "c", "headers": {"set-cookie": "session=1; Path=/"}},
                         "/z": {"gzip": true, "body": "plain text after decoding\n"}})");
    auto got = this->run({this->baseURL(server) + "/login", this->baseURL(server) + "/z"},
                         {.keepBody = true});
    ASSERT_EQ(got[1].kind, "ok") << got[1].message;
    EXPECT_EQ(got[1].body, "plain text after decoding\n");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
      SCOPED_TRACE(r.path);
      EXPECT_NE(r.headersJson.find(R"("accept-encoding":"gzip")"), std::string::npos)
          << r.headersJson;
      for (const char* absent : {"user-agent", "cookie", "\"accept\""}) {
        EXPECT_EQ(r.headersJson.find(absent), std::string::npos)
            << absent << " in " << r.headersJson;
      }
    }
  }
}

// A conditional request carries the caller's values exactly as given, on every hop, and
// nothing when it has none; the final response's ETag and Last-Modified come back as the
// server sent them, also after a redirect. A 304 is success only as the answer to a
// conditional request.
TYPED_TEST_P(HttpClientContract, ConditionalRequestsAndValidators) {
  const HttpValidators held{"W/\"65a-5f0\"", "Sat, 02 Jan 2027 10:00:00 GMT"};
  const std::string newer = "\"77b-600\"|Sun, 03 Jan 2027 10:00:00 GMT";
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    server.setRoutes(R"({
      "/same": {"status": 304, "headers": {"etag": "W/\"65a-5f0\"",
                                           "last-modified": "Sat, 02 Jan 2027 10:00:00 GMT"}},
      "/new": {"body": "fresh", "headers": {"etag": "\"77b-600\"",
                                            "last-modified": "Sun, 03 Jan 2027 10:00:00 GMT"}},
      "/moved": {"redirect": "/new"},
      "/bare": {"body": "no validators"}})");
    const std::string base = this->baseURL(server);

    auto same = this->run({base + "/same"}, {.mode = ExchangeMode::kIfChanged, .held = held});
    EXPECT_EQ(same[0].kind, "changed") << same[0].message;
    EXPECT_TRUE(same[0].notModified);
    EXPECT_EQ(same[0].length, 0u);
    EXPECT_EQ(same[0].validators, held.etag + "|" + held.lastModified);

    auto moved =
        this->run({base + "/moved"}, {.mode = ExchangeMode::kIfChanged, .held = {held.etag, ""}});
    EXPECT_EQ(moved[0].kind, "changed") << moved[0].message;
    EXPECT_FALSE(moved[0].notModified);
    EXPECT_EQ(moved[0].sha256, sha256Hex("fresh"));
    EXPECT_EQ(moved[0].validators, newer);

    auto plain = this->run({base + "/new", base + "/bare"}, {.mode = ExchangeMode::kIfChanged});
    EXPECT_EQ(plain[0].validators, newer) << plain[0].message;
    EXPECT_EQ(plain[1].kind, "changed") << plain[1].message;
    EXPECT_EQ(plain[1].validators, "|");

    auto bytes = this->run({base + "/same"});
    EXPECT_EQ(bytes[0].kind, "error");
    EXPECT_EQ(bytes[0].message, "GET " + base + "/same: 304 Not Modified");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 6u);
    const std::string etag = R"("if-none-match":"W/\"65a-5f0\"")";
    const std::string since = R"("if-modified-since":"Sat, 02 Jan 2027 10:00:00 GMT")";
    struct Want {
      std::string path;
      bool etag, since;
    } wants[] = {{"/same", true, true},  {"/moved", true, false},
                 {"/new", true, false},  // the conditions go on every hop
                 {"/new", false, false}, {"/bare", false, false},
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

// A file that is itself compressed is taken as the server holds it, whether or not the
// server labels it Content-Encoding: gzip; gzip is still asked for, so a store that keeps
// the file compressed sends it as it is.
TYPED_TEST_P(HttpClientContract, TakesACompressedFileAsSent) {
  const std::string text = "a chunk's bytes, compressed by the publisher\n";
  const std::string gz = gzipped(text);
  FaultServer server(this->serving("both"));
  server.setRoutes(R"({"/plain.gz": {"bodyBase64": ")" + base64Encode(asBytes(gz)) +
                   R"("}, "/labelled.gz": {"body": "a chunk's bytes, compressed by the publisher\n",
                   "gzip": true}})");
  auto got = this->run(
      {this->baseURL(server) + "/plain.gz", this->baseURL(server) + "/labelled.gz"},
      {.mode = ExchangeMode::kRaw, .coding = HttpClient::BodyCoding::kAsSent, .keepBody = true});
  ASSERT_EQ(got[0].kind, "status") << got[0].message;
  EXPECT_EQ(got[0].body, gz);
  ASSERT_EQ(got[1].kind, "status") << got[1].message;
  // The server's gzip form, not the text it holds.
  std::string inflated;
  Inflater inflater(Inflater::Format::kGzip, "test");
  ASSERT_TRUE(inflater.feed(got[1].body, [&](std::string_view out) -> Result<void> {
    inflated += out;
    return {};
  }));
  EXPECT_TRUE(inflater.finished());
  EXPECT_EQ(inflated, text);
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.headersJson.find(R"("accept-encoding":"gzip")"), std::string::npos);
  }
}

// A body far larger than the client's buffer reaches the sink whole and in order, plain and
// gzipped (whose decoded pieces come from many reads), in pieces of at most 512 KiB: the
// transfer waits for the sink instead of piling up bytes.
TYPED_TEST_P(HttpClientContract, StreamsLargeBodiesToTheSinkInOrder) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < big.size(); ++i) {
    // Half random, half runs of one byte: gzip shrinks it, and its pieces differ in size.
    big[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : static_cast<char>(i / 4096);
  }
  writeFile(dir / "big.bin", big);
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols, dir.path()));
    server.setRoutes(R"({"/big.gz": {"file": ")" + (dir / "big.bin") + R"(", "gzip": true}})");
    auto got = this->run({this->baseURL(server) + "/big.bin", this->baseURL(server) + "/big.gz"},
                         {.mode = ExchangeMode::kRaw});
    for (const auto& o : got) {
      ASSERT_EQ(o.kind, "status") << o.message;
      EXPECT_EQ(o.status, "200 OK");
      EXPECT_EQ(o.length, big.size());
      EXPECT_EQ(o.sha256, sha256Hex(big));
      EXPECT_LE(o.largest, 512u * 1024u);
    }
  }
}

TYPED_TEST_P(HttpClientContract, CallerCanDeclineTheBodyOrStopIt) {
  for (const auto& protocols : this->protocols()) {
    SCOPED_TRACE(protocols);
    FaultServer server(this->serving(protocols));
    server.setRoutes(R"({"/missing": {"status": 404, "reason": "Not Found", "body": "not for you"},
                         "/data": {"body": "0123456789"},
                         "/short": {"body": "abc"}})");
    // The exchange fails if the sink sees a byte after the status handler declined the body.
    auto declined =
        this->run({this->baseURL(server) + "/missing"}, {.mode = ExchangeMode::kDecline});
    EXPECT_EQ(declined[0].kind, "status") << declined[0].message;
    EXPECT_EQ(declined[0].status, "404 Not Found");
    EXPECT_EQ(declined[0].length, 0u);

    // The sink's error comes back unchanged, and the client goes on serving.
    auto stopped = this->run({this->baseURL(server) + "/data", this->baseURL(server) + "/short"},
                             {.mode = ExchangeMode::kSinkError, .sinkErrorAfter = 5});
    EXPECT_EQ(stopped[0].kind, "error");
    EXPECT_EQ(stopped[0].message, "write chunk: disk full");
    EXPECT_FALSE(stopped[0].timeout);
    EXPECT_EQ(stopped[1].kind, "status") << stopped[1].message;
    EXPECT_EQ(stopped[1].status, "200 OK");
    EXPECT_EQ(stopped[1].sha256, sha256Hex("abc"));
  }
}

// A body past the caller's limit fails as soon as it passes, counted after gzip decoding:
// an endless body and a gzip bomb of 1 TiB end with the limit's error, not with the time
// limit, and the client goes on serving.
TYPED_TEST_P(HttpClientContract, BodyLimitStopsEndlessAndGzipBombedBodies) {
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
  for (const auto& protocols : this->protocols()) {
    FaultServer server(this->serving(protocols));
    server.setRoutes(routes);
    for (const auto& c : cases) {
      SCOPED_TRACE(protocols + " " + c.path + " " + std::to_string(c.limit));
      const std::string url = this->baseURL(server) + c.path;
      // Ample time: what must end each transfer is the body limit, and 16 MiB of a bomb pass
      // through the client in pieces, which a loaded machine under a sanitizer makes slow.
      auto got = this->run({url, this->baseURL(server) + "/ten"},
                           {.timeout = std::chrono::seconds(60), .maxBytes = c.limit});
      if (c.error.empty()) {
        ASSERT_EQ(got[0].kind, "ok") << got[0].message;
        EXPECT_EQ(got[0].sha256, sha256Hex("0123456789"));
      } else {
        ASSERT_EQ(got[0].kind, "error");
        EXPECT_EQ(got[0].message, "GET " + url + ": " + c.error);
        EXPECT_FALSE(got[0].timeout);
      }
      EXPECT_EQ(got[1].kind, c.limit < 10 ? "error" : "ok") << got[1].message;
    }
  }
}

TYPED_TEST_P(HttpClientContract, UnreachableUntrustedAndOutdatedServersFail) {
  ClosedPort closed;
  const std::string refusedURL = this->urlOf(closed.port()) + "/x";

  FaultServerTls untrustedTls;
  untrustedTls.untrusted = true;
  FaultServer untrusted(this->serving("h1"), untrustedTls);
  untrusted.setRoutes(R"({"/x": {"body": "secret"}})");

  // Only TLS 1.0 and 1.1, which the client must not accept.
  FaultServerTls outdatedTls;
  outdatedTls.maxVersion = "TLSv1.1";
  FaultServer outdated(this->serving("h1"), outdatedTls);
  outdated.setRoutes(R"({"/x": {"body": "secret"}})");

  auto got =
      this->run({refusedURL, this->baseURL(untrusted) + "/x", this->baseURL(outdated) + "/x"});
  for (const auto& o : got) {
    EXPECT_EQ(o.kind, "error");
    EXPECT_FALSE(o.timeout) << o.message;
  }
  EXPECT_TRUE(got[0].message.starts_with("GET " + refusedURL + ": ")) << got[0].message;
  EXPECT_TRUE(got[0].message.ends_with(TypeParam::cannotConnect())) << got[0].message;
  EXPECT_TRUE(got[1].message.starts_with("GET " + this->baseURL(untrusted) + "/x: "))
      << got[1].message;
  EXPECT_NE(got[1].message.find("certificate"), std::string::npos) << got[1].message;
  EXPECT_TRUE(got[2].message.starts_with("GET " + this->baseURL(outdated) + "/x: "))
      << got[2].message;
  EXPECT_TRUE(untrusted.paths().empty());
  EXPECT_TRUE(outdated.paths().empty());
}

// Proxies come from HTTPS_PROXY and NO_PROXY as they were when the client was made; later
// changes to the environment do not count. HTTP_PROXY is for http:// URLs only. The proxy
// is a real one, which logs where each tunnel went.
TYPED_TEST_P(HttpClientContract, ProxyFollowsTheEnvironmentReadAtCreation) {
  FaultServer server(this->serving("h1"));
  server.setRoutes(R"({"/p": {"body": "direct or not"}})");
  ConnectProxy proxy;
  const std::string host = TypeParam::host();
  const std::string target = host + ":" + std::to_string(server.port());
  const std::string hostPort = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::string name, httpsProxy, httpProxy, noProxy;
    bool viaProxy;
  } cases[] = {
      {"through the proxy", proxy.url(), "", "", true},
      {"proxy given without a scheme", hostPort, "", "", true},
      {"host listed in NO_PROXY", proxy.url(), "", "example.org," + host, false},
      {"NO_PROXY is *", proxy.url(), "", "*", false},
      {"another domain in NO_PROXY", proxy.url(), "", "example.org,.localhost.example", true},
      {"HTTP_PROXY only", "", proxy.url(), "", false},
      {"no proxy set", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t connectsBefore = proxy.targets().size();
    std::size_t requestsBefore = server.paths().size();
    // Set before the client is made, flipped after.
    auto got = this->run({this->baseURL(server) + "/p"},
                         {.keepBody = true,
                          .setBefore = {"HTTPS_PROXY=" + c.httpsProxy, "HTTP_PROXY=" + c.httpProxy,
                                        "NO_PROXY=" + c.noProxy},
                          .setAfter = {"HTTPS_PROXY=" + (c.httpsProxy.empty() ? proxy.url() : ""),
                                       std::string("NO_PROXY=") + (c.noProxy.empty() ? "*" : "")}});
    ASSERT_EQ(got[0].kind, "ok") << got[0].message;
    EXPECT_EQ(got[0].body, "direct or not");
    EXPECT_EQ(server.paths().size(), requestsBefore + 1);
    auto connects = proxy.targets();
    if (c.viaProxy) {
      ASSERT_EQ(connects.size(), connectsBefore + 1);
      EXPECT_EQ(connects.back(), target);
    } else {
      EXPECT_EQ(connects.size(), connectsBefore);
    }
  }
}

// A proxy that cannot be reached fails the request, never a quiet direct connection, and
// the error names it.
TYPED_TEST_P(HttpClientContract, AnUnreachableProxyFailsTheRequestAndIsNamed) {
  FaultServer server(this->serving("h1"));
  server.setRoutes(R"({"/p": {"body": "p"}})");
  ClosedPort closed;
  auto got =
      this->run({this->baseURL(server) + "/p"},
                {.setBefore = {"HTTPS_PROXY=http://127.0.0.1:" + std::to_string(closed.port())}});
  EXPECT_EQ(got[0].kind, "error");
  EXPECT_FALSE(got[0].timeout);
  for (const std::string& part : {std::string("127.0.0.1"), std::to_string(closed.port())}) {
    EXPECT_NE(got[0].message.find(part), std::string::npos) << got[0].message;
  }
  EXPECT_TRUE(server.paths().empty());
}

REGISTER_TYPED_TEST_SUITE_P(
    HttpClientContract, SequentialRequestsReuseTheConnection, SixConcurrentRequestsAllSucceed,
    TimeLimitCoversHandshakeHeadersRedirectsAndBody, BrokenBodiesFailTheExchange,
    StatusTextKeepsTheServersReasonPhrase, RedirectsAreFollowedOnlyToHttpsAndAtMostTenTimes,
    AsksForGzipUndoesItAndSendsNoHeadersOfItsOwn, ConditionalRequestsAndValidators,
    TakesACompressedFileAsSent, StreamsLargeBodiesToTheSinkInOrder, CallerCanDeclineTheBodyOrStopIt,
    BodyLimitStopsEndlessAndGzipBombedBodies, UnreachableUntrustedAndOutdatedServersFail,
    ProxyFollowsTheEnvironmentReadAtCreation, AnUnreachableProxyFailsTheRequestAndIsNamed);

}  // namespace vesk::test
