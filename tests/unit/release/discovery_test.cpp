#include "release/discovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fault_server.h"
#include "support/test_tls.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Replaces every "B" followed by "/" in text with the server's base URL.
std::string withBase(std::string text, const std::string& base) {
  for (std::size_t at = text.find("B/"); at != std::string::npos; at = text.find("B/", at)) {
    text.replace(at, 1, base);
    at += base.size();
  }
  return text;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustTestCA(); }

  // The paths that discovery requested, for the routes given.
  std::vector<std::string> discover(const std::string& routes, const std::string& base,
                                    Result<DiscoveredManifest>& out,
                                    const DocumentLimits& limits = {}) {
    server_.setRoutes(routes);
    std::size_t before = server_.paths().size();
    out = fetchVersionedManifest(*client_, base, limits);
    auto all = server_.paths();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  test::FaultServer server_;
  // No test here waits for a time limit; ample time keeps the gzip bombs, which pass through
  // the client in pieces, from meeting it on a loaded machine under a sanitizer.
  const std::unique_ptr<HttpClient> client_ = makeOsHttpClient(HttpClientOptions{.timeout = 60s});
};

constexpr const char* kIndex =
    R"("/index.json": {"body": "{\"latest\": \"2.4.1\", \"releases\": [{\"version\": \"2.4.1\"}], \"mine\": 1}"})";
constexpr const char* kVersioned = R"("/manifest-2.4.1.json": {"body": "{\"version\": \"2.4.1\"}"},
                                      "/manifest-2.4.1.sig": {"body": "c2lnLTI0MQ==\n"})";
constexpr const char* kFallback = R"("/manifest.json": {"body": "{\"version\": \"old\"}"},
                                     "/manifest.sig": {"body": "c2lnLW9sZA==\n"})";

TEST_F(DiscoveryTest, FailureTableAndFallbacks) {
  const std::string v = kVersioned, f = kFallback, idx = kIndex;
  struct Case {
    std::string name, routes, error, manifestName;
    std::vector<std::string> paths;
  } cases[] = {
      {"index and fallback missing",
       "{}",
       "get index.json failed: GET B/index.json: 404 Not Found; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index not JSON, fallback missing",
       R"({"/index.json": {"body": "<html>"}})",
       "GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index names no release",
       R"({"/index.json": {"body": "{\"latest\": null}"}, )" + f + "}",
       "",
       "manifest.json",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"index with a release of the wrong type",
       R"({"/index.json": {"body": "{\"latest\": \"2.4.1\", \"releases\": [{\"version\": 2}]}"}, )" +
           v + ", " + f + "}",
       "",
       "manifest.json",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"fallback signature missing",
       R"({"/index.json": {"status": 500}, "/manifest.json": {"body": "{}"}})",
       "GET B/manifest.sig: 404 Not Found",
       "",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"named manifest missing: no fallback",
       "{" + idx + ", " + f + "}",
       "GET B/manifest-2.4.1.json: 404 Not Found",
       "",
       {"/index.json", "/manifest-2.4.1.json"}},
      {"named signature missing: no fallback",
       "{" + idx + R"(, "/manifest-2.4.1.json": {"body": "{}"}, )" + f + "}",
       "GET B/manifest-2.4.1.sig: 404 Not Found",
       "",
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"}},
      {"index fails, fallback arrives",
       R"({"/index.json": {"status": 503}, )" + f + "}",
       "",
       "manifest.json",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"index 204 counts as failure",
       R"({"/index.json": {"status": 204}})",
       "get index.json failed: GET B/index.json: 204 No Content; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index 206 counts as failure",
       R"({"/index.json": {"status": 206, "body": "{\"latest\": \"2.4.1\"}"}, )" + v + "}",
       "get index.json failed: GET B/index.json: 206 Partial Content; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index redirected to a 200",
       R"({"/index.json": {"redirect": "/releases/index.json"}, )" +
           std::string(kIndex).replace(1, 0, "/releases") + ", " + v + "}",
       "",
       "manifest-2.4.1.json",
       {"/index.json", "/releases/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"}},
      {"index redirected to plain http",
       R"({"/index.json": {"redirect": "http://127.0.0.1:9/index.json"}})",
       "get index.json failed: GET B/index.json: refused redirect to "
       "http://127.0.0.1:9/index.json: "
       "only https:// redirects are followed; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"latest release",
       "{" + idx + ", " + v + ", " + f + "}",
       "",
       "manifest-2.4.1.json",
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DiscoveredManifest> got = fail("not run");
    auto paths = discover(c.routes, server_.baseURL(), got);
    EXPECT_EQ(paths, c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->manifestName, c.manifestName);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), withBase(c.error, server_.baseURL()));
    }
  }
}

// A document past its limit fails its GET as soon as it passes, whatever the server would
// still send; an index that does so is an index that cannot be had. The manifest's limit
// is lowered here to 1 MiB (its own is 256 MiB); the index and signature keep theirs.
TEST_F(DiscoveryTest, DocumentsPastTheirLimits) {
  const std::string v = kVersioned, f = kFallback, idx = kIndex;
  const std::string bomb = R"({"gzipBomb": 1048576})", endless = R"({"endless": true})";
  struct Case {
    std::string name, routes, error, manifestName;
  } cases[] = {
      {"endless index, fallback arrives", R"({"/index.json": )" + endless + ", " + f + "}", "",
       "manifest.json"},
      {"gzip-bombed index, no fallback", R"({"/index.json": )" + bomb + "}",
       "get index.json failed: GET B/index.json: body larger than 16 MiB limit; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       ""},
      {"endless named manifest",
       "{" + idx + R"(, "/manifest-2.4.1.json": )" + endless + ", " + f + "}",
       "GET B/manifest-2.4.1.json: body larger than 1 MiB limit", ""},
      {"gzip-bombed fallback manifest", R"({"/manifest.json": )" + bomb + "}",
       "get index.json failed: GET B/index.json: 404 Not Found; "
       "fallback manifest.json failed: GET B/manifest.json: body larger than 1 MiB limit",
       ""},
      {"gzip-bombed named signature",
       "{" + idx + R"(, "/manifest-2.4.1.json": {"body": "{}"}, "/manifest-2.4.1.sig": )" + bomb +
           "}",
       "GET B/manifest-2.4.1.sig: body larger than 64 KiB limit", ""},
      {"endless fallback signature",
       R"({"/manifest.json": {"body": "{}"}, "/manifest.sig": )" + endless + "}",
       "GET B/manifest.sig: body larger than 64 KiB limit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DiscoveredManifest> got = fail("not run");
    discover(c.routes, server_.baseURL(), got, DocumentLimits{.manifest = 1 << 20});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->manifestName, c.manifestName);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), withBase(c.error, server_.baseURL()));
      EXPECT_FALSE(got.error().timeout());
    }
  }
}

TEST_F(DiscoveryTest, DeliversTheDocumentsAsReceived) {
  // The signature arrives gzip-compressed and reaches the caller decoded, untrimmed.
  server_.setRoutes(std::string("{") + kIndex + R"(,
      "/manifest-2.4.1.json": {"body": "{\"version\": \"2.4.1\"}\r\n"},
      "/manifest-2.4.1.sig": {"body": "c2lnLTI0MQ==\n", "gzip": true}})");
  auto got = fetchVersionedManifest(*client_, server_.baseURL());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->manifestBytes, "{\"version\": \"2.4.1\"}\r\n");
  EXPECT_EQ(got->sigB64, "c2lnLTI0MQ==\n");
  EXPECT_EQ(got->manifestName, "manifest-2.4.1.json");
}

TEST_F(DiscoveryTest, BaseURLEndingInSlashDoublesIt) {
  server_.setRoutes(R"({"//index.json": {"body": "{\"latest\": \"2.4.1\"}"},
                        "//manifest-2.4.1.json": {"body": "{}"},
                        "//manifest-2.4.1.sig": {"body": "c2ln"}})");
  auto got = fetchVersionedManifest(*client_, server_.baseURL() + "/");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"//index.json", "//manifest-2.4.1.json",
                                                       "//manifest-2.4.1.sig"}));
}

}  // namespace
}  // namespace vesk
