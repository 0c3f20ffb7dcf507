#include "release/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_http_client.h"

namespace vesk {
namespace {

using test::FakeResponse;
using test::statusOnly;

const std::string kBase = "https://updates.test";

// The answers a server gives, by path below the base URL.
using Table = std::vector<std::pair<std::string, FakeResponse>>;

FakeResponse body(std::string text) {
  return test::bodyOf(std::move(text));
}
// What an endless body or a gzip bomb is by the time the client has decoded it.
FakeResponse endless() {
  return test::bodyOf(std::string(4096, '\0')).forever();
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // The paths that discovery requested, with the answers given.
  std::vector<std::string> discover(const Table& table, Result<DiscoveredManifest>& out,
                                    const DocumentLimits& limits = {}) {
    test::FakeHttpClient client(clock_);
    for (const auto& [path, response] : table) client.serve(kBase + path, response);
    out = fetchVersionedManifest(client, kBase, limits);
    std::vector<std::string> paths;
    for (const std::string& url : client.urls()) paths.push_back(url.substr(kBase.size()));
    return paths;
  }

  test::FakeClock clock_;
};

const Table kIndex = {
    {"/index.json", body(R"({"latest": "2.4.1", "releases": [{"version": "2.4.1"}], "mine": 1})")}};
const Table kVersioned = {{"/manifest-2.4.1.json", body(R"({"version": "2.4.1"})")},
                          {"/manifest-2.4.1.sig", body("c2lnLTI0MQ==\n")}};
const Table kFallback = {{"/manifest.json", body(R"({"version": "old"})")},
                         {"/manifest.sig", body("c2lnLW9sZA==\n")}};

Table operator+(Table a, const Table& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Table kNoIndex = {{"/index.json", statusOnly(404, "Not Found")}};
const Table kNoFallback = {{"/manifest.json", statusOnly(404, "Not Found")}};

TEST_F(DiscoveryTest, FailureTableAndFallbacks) {
  struct Case {
    std::string name;
    Table table;
    std::string error, manifestName;
    std::vector<std::string> paths;
  } cases[] = {
      {"index and fallback missing",
       kNoIndex + kNoFallback,
       "get index.json failed: GET B/index.json: 404 Not Found; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index not JSON, fallback missing",
       Table{{"/index.json", body("<html>")}} + kNoFallback,
       "GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index names no release",
       Table{{"/index.json", body(R"({"latest": null})")}} + kFallback,
       "",
       "manifest.json",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"index with a release of the wrong type",
       Table{{"/index.json", body(R"({"latest": "2.4.1", "releases": [{"version": 2}]})")}} +
           kVersioned + kFallback,
       "",
       "manifest.json",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"fallback signature missing",
       Table{{"/index.json", statusOnly(500)},
             {"/manifest.json", body("{}")},
             {"/manifest.sig", statusOnly(404, "Not Found")}},
       "GET B/manifest.sig: 404 Not Found",
       "",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"named manifest missing: no fallback",
       kIndex + Table{{"/manifest-2.4.1.json", statusOnly(404, "Not Found")}} + kFallback,
       "GET B/manifest-2.4.1.json: 404 Not Found",
       "",
       {"/index.json", "/manifest-2.4.1.json"}},
      {"named signature missing: no fallback",
       kIndex +
           Table{{"/manifest-2.4.1.json", body("{}")},
                 {"/manifest-2.4.1.sig", statusOnly(404, "Not Found")}} +
           kFallback,
       "GET B/manifest-2.4.1.sig: 404 Not Found",
       "",
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"}},
      {"index fails, fallback arrives",
       Table{{"/index.json", statusOnly(503)}} + kFallback,
       "",
       "manifest.json",
       {"/index.json", "/manifest.json", "/manifest.sig"}},
      {"index 204 counts as failure",
       Table{{"/index.json", statusOnly(204)}} + kNoFallback,
       "get index.json failed: GET B/index.json: 204 No Content; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"index 206 counts as failure",
       Table{{"/index.json", body(R"({"latest": "2.4.1"})").withStatus(206)}} + kVersioned +
           kNoFallback,
       "get index.json failed: GET B/index.json: 206 Partial Content; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      // The client's own error (here its refusal of a redirect to plain http) is the
      // index's failure, passed on whole.
      {"index refused by the client",
       Table{{"/index.json", test::failureOnly(Error("GET " + kBase +
                                                     "/index.json: refused redirect to "
                                                     "http://127.0.0.1:9/index.json: "
                                                     "only https:// redirects are followed"))}} +
           kNoFallback,
       "get index.json failed: GET B/index.json: refused redirect to "
       "http://127.0.0.1:9/index.json: "
       "only https:// redirects are followed; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       "",
       {"/index.json", "/manifest.json"}},
      {"latest release",
       kIndex + kVersioned + kFallback,
       "",
       "manifest-2.4.1.json",
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DiscoveredManifest> got = fail("not run");
    auto paths = discover(c.table, got);
    EXPECT_EQ(paths, c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->manifestName, c.manifestName);
    } else {
      ASSERT_FALSE(got);
      std::string want = c.error;
      for (std::size_t at = want.find("B/"); at != std::string::npos; at = want.find("B/", at)) {
        want.replace(at, 1, kBase);
        at += kBase.size();
      }
      EXPECT_EQ(got.error().message(), want);
    }
  }
}

// A document past its limit fails its GET as soon as it passes, whatever the server would
// still send; an index that does so is an index that cannot be had. The manifest's limit
// is lowered here to 1 MiB (its own is 256 MiB); the index and signature keep theirs.
TEST_F(DiscoveryTest, DocumentsPastTheirLimits) {
  struct Case {
    std::string name;
    Table table;
    std::string error, manifestName;
  } cases[] = {
      {"endless index, fallback arrives", Table{{"/index.json", endless()}} + kFallback, "",
       "manifest.json"},
      {"endless index, no fallback", Table{{"/index.json", endless()}} + kNoFallback,
       "get index.json failed: GET B/index.json: body larger than 16 MiB limit; "
       "fallback manifest.json failed: GET B/manifest.json: 404 Not Found",
       ""},
      {"endless named manifest", kIndex + Table{{"/manifest-2.4.1.json", endless()}} + kFallback,
       "GET B/manifest-2.4.1.json: body larger than 1 MiB limit", ""},
      {"endless fallback manifest", kNoIndex + Table{{"/manifest.json", endless()}},
       "get index.json failed: GET B/index.json: 404 Not Found; "
       "fallback manifest.json failed: GET B/manifest.json: body larger than 1 MiB limit",
       ""},
      {"endless named signature",
       kIndex + Table{{"/manifest-2.4.1.json", body("{}")}, {"/manifest-2.4.1.sig", endless()}},
       "GET B/manifest-2.4.1.sig: body larger than 64 KiB limit", ""},
      {"endless fallback signature",
       kNoIndex + Table{{"/manifest.json", body("{}")}, {"/manifest.sig", endless()}},
       "GET B/manifest.sig: body larger than 64 KiB limit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DiscoveredManifest> got = fail("not run");
    discover(c.table, got, DocumentLimits{.manifest = 1 << 20});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->manifestName, c.manifestName);
    } else {
      ASSERT_FALSE(got);
      std::string want = c.error;
      for (std::size_t at = want.find("B/"); at != std::string::npos; at = want.find("B/", at)) {
        want.replace(at, 1, kBase);
        at += kBase.size();
      }
      EXPECT_EQ(got.error().message(), want);
      EXPECT_FALSE(got.error().timeout());
    }
  }
}

TEST_F(DiscoveryTest, DeliversTheDocumentsAsReceived) {
  // Pieces as a client hands them over; nothing is trimmed or joined differently.
  Result<DiscoveredManifest> got = fail("not run");
  discover(
      kIndex + Table{{"/manifest-2.4.1.json", body("{\"version\": \"2.4.1\"}\r\n").inPieces(3)},
                     {"/manifest-2.4.1.sig", body("c2lnLTI0MQ==\n").inPieces(1)}},
      got);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->manifestBytes, "{\"version\": \"2.4.1\"}\r\n");
  EXPECT_EQ(got->sigB64, "c2lnLTI0MQ==\n");
  EXPECT_EQ(got->manifestName, "manifest-2.4.1.json");
}

TEST_F(DiscoveryTest, BaseURLEndingInSlashDoublesIt) {
  test::FakeHttpClient client(clock_);
  client.serve(kBase + "//index.json", body(R"({"latest": "2.4.1"})"));
  client.serve(kBase + "//manifest-2.4.1.json", body("{}"));
  client.serve(kBase + "//manifest-2.4.1.sig", body("c2ln"));
  auto got = fetchVersionedManifest(client, kBase + "/");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(client.urls(),
            (std::vector<std::string>{kBase + "//index.json", kBase + "//manifest-2.4.1.json",
                                      kBase + "//manifest-2.4.1.sig"}));
}

// A copy held from an earlier run is asked for on its validators; a 304 takes its bytes, and
// is success only as the answer to such a request. The requests and their order stay.
TEST_F(DiscoveryTest, HeldCopyIsAskedForConditionally) {
  const HttpValidators kHeld{"W/\"65a-5f0\"", "Sat, 02 Jan 2027 10:00:00 GMT"};
  const HttpValidators kFresh{"\"77b-600\"", "Sun, 03 Jan 2027 10:00:00 GMT"};
  const FakeResponse kNotModified = statusOnly(304).withValidators(kHeld.etag, kHeld.lastModified);
  const Table kSig = {{"/manifest-2.4.1.sig", body("c2lnLTI0MQ==\n")}};
  const Table kFallbackSig = {{"/manifest.sig", body("c2lnLW9sZA==\n")}};
  struct Case {
    std::string name;
    Table table;
    std::string heldPath;  // the manifest a copy is held of, "" = none
    std::string error, bytes;
    bool held = false;
    HttpValidators validators;  // what discovery hands on with the bytes
    std::vector<std::string> paths;
    std::vector<bool> conditional;  // per request
  } cases[] = {
      {"named manifest not modified",
       kIndex + Table{{"/manifest-2.4.1.json", kNotModified}} + kSig,
       "/manifest-2.4.1.json",
       "",
       "held bytes",
       true,
       {},
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"},
       {false, true, false}},
      {"named manifest changed",
       kIndex +
           Table{{"/manifest-2.4.1.json",
                  body("new bytes").withValidators(kFresh.etag, kFresh.lastModified)}} +
           kSig,
       "/manifest-2.4.1.json",
       "",
       "new bytes",
       false,
       kFresh,
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"},
       {false, true, false}},
      {"copy of another release: asked for plainly",
       kIndex + Table{{"/manifest-2.4.1.json", body("new bytes").withValidators("\"e\"")}} + kSig,
       "/manifest-2.4.0.json",
       "",
       "new bytes",
       false,
       {"\"e\"", ""},
       {"/index.json", "/manifest-2.4.1.json", "/manifest-2.4.1.sig"},
       {false, false, false}},
      {"304 to a plain request fails as a status",
       kIndex + Table{{"/manifest-2.4.1.json", kNotModified}} + kSig + kFallback,
       "",
       "GET B/manifest-2.4.1.json: 304 Not Modified",
       "",
       false,
       {},
       {"/index.json", "/manifest-2.4.1.json"},
       {false, false}},
      {"fallback not modified",
       kNoIndex + Table{{"/manifest.json", kNotModified}} + kFallbackSig,
       "/manifest.json",
       "",
       "held bytes",
       true,
       {},
       {"/index.json", "/manifest.json", "/manifest.sig"},
       {false, true, false}},
      {"304 to a plain fallback request fails as a status",
       kNoIndex + Table{{"/manifest.json", kNotModified}} + kFallbackSig,
       "",
       "get index.json failed: GET B/index.json: 404 Not Found; "
       "fallback manifest.json failed: GET B/manifest.json: 304 Not Modified",
       "",
       false,
       {},
       {"/index.json", "/manifest.json"},
       {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeHttpClient client(clock_);
    for (const auto& [path, response] : c.table) client.serve(kBase + path, response);
    std::vector<std::string> asked;
    auto got = fetchVersionedManifest(client, kBase, {}, [&](std::string_view url) {
      asked.emplace_back(url.substr(kBase.size()));
      return url == kBase + c.heldPath ? std::optional<HeldManifest>({kHeld, "held bytes"})
                                       : std::nullopt;
    });
    std::vector<std::string> paths;
    std::vector<bool> conditional;
    for (const auto& r : client.requests()) {
      paths.push_back(r.url.substr(kBase.size()));
      conditional.push_back(!r.ifChanged.empty());
      if (!r.ifChanged.empty()) {
        EXPECT_EQ(r.ifChanged, kHeld);
      }
    }
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(conditional, c.conditional);
    // Only the manifest is looked up, never the index or a signature.
    EXPECT_EQ(asked, std::vector<std::string>{c.paths[1]});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->manifestBytes, c.bytes);
      EXPECT_EQ(got->held, c.held);
      EXPECT_EQ(got->validators, c.validators);
      EXPECT_EQ(got->manifestURL, kBase + c.paths[1]);
    } else {
      ASSERT_FALSE(got);
      std::string want = c.error;
      for (std::size_t at = want.find("B/"); at != std::string::npos; at = want.find("B/", at)) {
        want.replace(at, 1, kBase);
        at += kBase.size();
      }
      EXPECT_EQ(got.error().message(), want);
    }
  }
}

TEST_F(DiscoveryTest, RefetchAsksPlainlyAndKeepsTheSignature) {
  test::FakeHttpClient client(clock_);
  client.serve(kBase + "/manifest-2.4.1.json", body("whole").withValidators("\"n\""));
  DiscoveredManifest found{
      "held bytes", "c2ln\n", "manifest-2.4.1.json", kBase + "/manifest-2.4.1.json", {}, true};
  ASSERT_TRUE(refetchManifest(client, found));
  EXPECT_EQ(found.manifestBytes, "whole");
  EXPECT_EQ(found.sigB64, "c2ln\n");
  EXPECT_EQ(found.validators, (HttpValidators{"\"n\"", ""}));
  EXPECT_FALSE(found.held);
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_TRUE(client.requests()[0].ifChanged.empty());

  client.serve(kBase + "/manifest-2.4.1.json", statusOnly(304));
  auto again = refetchManifest(client, found);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "GET " + kBase + "/manifest-2.4.1.json: 304 Not Modified");
}

}  // namespace
}  // namespace vesk
