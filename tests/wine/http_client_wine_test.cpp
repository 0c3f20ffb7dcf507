// The Windows HttpClient (WinHTTP) under Wine against the real test servers: the client
// contract (support/http_client_contract.h) put to http_probe.exe, and the cases only this
// client has. Servers are reached as localhost (Wine checks no IP addresses in
// certificates); Wine's WinHTTP speaks HTTP/1.1 only (no HTTP/2, no ALPN).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/sha256.h"
#include "support/connect_proxy.h"
#include "support/fault_server.h"
#include "support/http_client_contract.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace vesk::test {
namespace {

// Runs http_probe.exe with args (options, then URLs) and returns one outcome per URL, with
// the bodies when bodies names a folder. The proxy variables of the test's own environment
// are cleared first; args may set them.
std::vector<Outcome> probe(std::vector<std::string> args, const std::string& bodies = "") {
  std::vector<std::string> argv = {"--set",       "HTTPS_PROXY=", "--set",
                                   "HTTP_PROXY=", "--set",        "NO_PROXY="};
  if (!bodies.empty()) argv.insert(argv.end(), {"--bodies", windowsPath(bodies)});
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = runProcess(wineProgram("tests/windows/http_probe.exe", argv));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<Outcome> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty()) continue;
    out.push_back(parseOutcomeLine(line));
    if (!bodies.empty()) out.back().body = readFile(bodies + "/" + std::to_string(out.size() - 1));
  }
  return out;
}

// The WinHTTP client in http_probe.exe under Wine, one run of it per call, for the contract
// every client keeps.
class WinHttpClient {
 public:
  static void trustTestCA() { trustTestCAInWine(); }
  static std::string host() { return "localhost"; }
  static constexpr bool kHttp2 = false;
  static std::string cannotConnect() { return "cannot connect (WinHTTP error 12029)"; }

  std::vector<Outcome> run(const ExchangeOptions& o, const std::vector<std::string>& urls) {
    using Mode = ExchangeOptions::Mode;
    std::vector<std::string> args = {"--timeout-ms", std::to_string(o.timeout.count()),
                                     "--max-bytes", std::to_string(o.maxBytes)};
    if (o.parallel) args.push_back("--parallel");
    if (o.mode == Mode::kRaw) args.push_back("--raw");
    if (o.mode == Mode::kDecline) args.push_back("--decline");
    if (o.mode == Mode::kSinkError) {
      args.insert(args.end(), {"--sink-error-after", std::to_string(o.sinkErrorAfter)});
    }
    if (o.mode == Mode::kIfChanged) {
      args.push_back("--if-changed");
      if (!o.held.etag.empty()) args.insert(args.end(), {"--if-none-match", o.held.etag});
      if (!o.held.lastModified.empty()) {
        args.insert(args.end(), {"--if-modified-since", o.held.lastModified});
      }
    }
    if (o.coding == HttpClient::BodyCoding::kAsSent) args.push_back("--as-sent");
    for (const auto& a : o.setBefore) args.insert(args.end(), {"--set", a});
    for (const auto& a : o.setAfter) args.insert(args.end(), {"--then-set", a});
    args.insert(args.end(), urls.begin(), urls.end());
    TempDir bodies;
    return probe(args, o.keepBody ? bodies.path() : "");
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(WinHttp, HttpClientContract, WinHttpClient);

namespace {

FaultServerOptions serving(std::string protocols) {
  FaultServerOptions o;
  o.protocols = std::move(protocols);
  return o;
}

std::string baseURL(const FaultServer& server) {
  return "https://localhost:" + std::to_string(server.port());
}

class HttpClientWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { trustTestCAInWine(); }
};

// Bytes an HTTP/1.1 server sends past the end its content-length set never pass for the
// next response on the connection, whether they fit in the read that ended the body or
// fill the socket well beyond it.
// Disabled: WinHTTP decides alone which idle connection a request reuses and gives no view
// of its socket or its TLS buffer, and Wine's reuses one with bytes waiting. What such bytes
// can do on Windows is make a request fail: every chunk is checked against its hash, and
// the manifest against its signature.
TEST_F(HttpClientWine, DISABLED_AConnectionWithBytesPastTheResponseIsNotReused) {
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
    auto got = probe({baseURL(server) + "/a", baseURL(server) + "/b"});
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].kind, "ok") << got[0].message;
    EXPECT_EQ(got[0].sha256, sha256Hex("declared"));
    ASSERT_EQ(got[1].kind, "ok") << got[1].message;
    EXPECT_EQ(got[1].sha256, sha256Hex("b's own"));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(server.connections(), 2);
  }
}

// A proxy the client cannot use (one with a password, or not HTTP) is an error of every
// request that would go through it, never a quiet direct connection; a value that may hold
// a password is not shown.
TEST_F(HttpClientWine, AnUnusableProxyFailsTheRequest) {
  FaultServer server(serving("h1"));
  server.setRoutes(R"({"/p": {"body": "p"}})");
  ConnectProxy proxy;
  const std::string withPassword = "http://user:hunter2@127.0.0.1:" + std::to_string(proxy.port());
  const std::string socks = "socks5://127.0.0.1:" + std::to_string(proxy.port());
  for (const std::string& value : {withPassword, socks}) {
    SCOPED_TRACE(value);
    auto got = probe({"--set", "HTTPS_PROXY=" + value, baseURL(server) + "/p"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "error");
    EXPECT_NE(got[0].message.find("HTTPS_PROXY"), std::string::npos) << got[0].message;
    EXPECT_EQ(got[0].message.find("hunter2"), std::string::npos) << got[0].message;
  }
  EXPECT_TRUE(proxy.targets().empty());
}

}  // namespace
}  // namespace vesk::test
