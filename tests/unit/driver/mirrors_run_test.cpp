// Whole runs of a build with a mirror, against the in-memory client: the release comes from
// the first origin whose manifest passes every check, and each chunk from the first origin
// that gives it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "common/working_area.h"
#include "driver/run.h"
#include "net/chunk_url.h"
#include "plan/release_record.h"
#include "publish/documents.h"
#include "release/records.h"
#include "support/capture_console.h"
#include "support/ed25519_signer.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/memory_file_system.h"
#include "support/stop_only_ticker.h"

namespace vesk {
namespace {

using test::bodyOf;
using test::failureOnly;
using test::statusOnly;

const std::string kBase = "https://updates.test";
const std::string kMirror = "https://mirror.test";
const std::string kContent = "the game's data";

std::string manifestOf(const std::string& version, const std::string& createdAt) {
  Manifest m;
  m.appId = "vesk";
  m.version = version;
  m.createdAt = createdAt;
  m.files = {{"a.dat",
              static_cast<std::int64_t>(kContent.size()),
              sha256Hex(kContent),
              {{sha256Hex(kContent), static_cast<std::int64_t>(kContent.size())}},
              {}}};
  return publish::manifestJson(m);
}

Error refused(const std::string& url) {
  return Error("GET " + url + ": Failed to connect: Connection refused");
}

// On a file system in memory.
class MirrorsRun : public ::testing::Test {
 protected:
  test::MemoryFileSystem disk;
  const test::MemoryFolder game{"/games/vesk"};
  const test::MemoryFolder temp{"/tmp/user"};
  test::Ed25519Signer signer{9};
  test::CaptureConsole console;
  test::FakeClock clock;
  test::FakeHttpClient http{clock};
  RunContext ctx{Settings{.baseURL = kBase,
                          .updaterVersion = "1.0.3",
                          .embeddedPubKey = signer.publicKeyBase64(),
                          .requestsInFlight = 6,
                          .mirrorURLs = {kMirror}},
                 WorkingArea::under(temp.path()),
                 GameFolder::at(game.path()),
                 disk,
                 clock,
                 console,
                 http};
  const std::string chunkPath = "/chunks/" + sha256Hex(kContent).substr(0, 2) + "/" +
                                sha256Hex(kContent);

  void SetUp() override {
    ASSERT_TRUE(disk.mkdirAll(game.path(), 0755));
    ctx.newProgressTicker = [] { return std::make_shared<test::StopOnlyTicker>(); };
  }

  // origin's release: its index naming version, the manifest and its signature.
  void serveRelease(const std::string& origin, const std::string& version,
                    const std::string& createdAt = "2026-12-01T10:00:00Z") {
    const std::string manifest = manifestOf(version, createdAt);
    http.serve(origin + "/index.json", bodyOf(R"({"latest": ")" + version + R"("})"));
    http.serve(origin + "/manifest-" + version + ".json", bodyOf(manifest));
    http.serve(origin + "/manifest-" + version + ".sig", bodyOf(signer.signatureFile(manifest)));
  }
  void serveRefused(const std::string& origin) {
    for (const char* doc : {"/index.json", "/manifest.json"})
      http.serve(origin + doc, failureOnly(refused(origin + doc)));
  }

  Result<void> runOnce() {
    return run(ctx);
  }
  // The lines of the run that began when the console had printed lines, after its banner
  // (which names the base, then the mirror).
  std::vector<std::string> linesAfterBanner(std::size_t printed = 0) const {
    std::vector<std::string> out = console.lines();
    return {out.begin() + static_cast<std::ptrdiff_t>(printed) + 6, out.end()};
  }
};

TEST_F(MirrorsRun, TheBannerNamesTheMirrorAfterTheBase) {
  serveRelease(kBase, "2.0");
  ASSERT_TRUE(disk.put(game / "a.dat", kContent));
  ASSERT_TRUE(runOnce());
  const std::vector<std::string> out = console.lines();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[1], "Base : " + kBase);
  EXPECT_EQ(out[2], "Mirror : " + kMirror);
}

// Whatever keeps the base's release from passing, the mirror's is installed; a base whose
// release passes is used alone.
TEST_F(MirrorsRun, TheFirstReleaseThatPassesEveryCheckIsInstalled) {
  struct Case {
    const char* name;
    std::function<void()> base;
    std::string passedOver;  // the reason the base is passed over; "" when it serves
  };
  const std::string sigURL = kBase + "/manifest-2.0.sig";
  const Case cases[] = {
      {"the base serves", [this] { serveRelease(kBase, "2.0"); }, ""},
      {"refused", [this] { serveRefused(kBase); },
       "get index.json failed: GET " + kBase + "/index.json: Failed to connect: Connection "
       "refused; fallback manifest.json failed: GET " + kBase + "/manifest.json: Failed to "
       "connect: Connection refused"},
      {"503 to everything",
       [this] {
         for (const char* doc : {"/index.json", "/manifest.json"})
           http.serve(kBase + doc, statusOnly(503));
       },
       "get index.json failed: GET " + kBase + "/index.json: 503 Service Unavailable; fallback "
       "manifest.json failed: GET " + kBase + "/manifest.json: 503 Service Unavailable"},
      {"signature missing",
       [this, &sigURL] {
         serveRelease(kBase, "2.0");
         http.serve(sigURL, statusOnly(404));
       },
       "GET " + sigURL + ": 404 Not Found"},
      {"signed by another key",
       [this, &sigURL] {
         serveRelease(kBase, "2.0");
         http.serve(sigURL, bodyOf(test::Ed25519Signer(10).signatureFile("x")));
       },
       "manifest signature invalid"},
      {"older than the folder's release",
       [this] { serveRelease(kBase, "0.9", "2026-01-01T10:00:00Z"); },
       "refusing to go back to an older release: manifest-0.9.json (version 0.9, created "
       "2026-01-01T10:00:00Z) is older than version 1.0 (manifest-1.0.json, created "
       "2026-06-01T10:00:00Z), which this game folder was last updated to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http.clearTable();
    const std::size_t printed = console.lines().size();
    const std::size_t asked = http.requestCount();
    disk.removeAll(game.path());
    disk.removeAll(temp.path());
    ASSERT_TRUE(disk.mkdirAll(game.path(), 0755));
    ASSERT_TRUE(writeReleaseRecord(disk, game / kReleaseRecordName,
                                   {"2026-06-01T10:00:00Z", "1.0", "manifest-1.0.json"}));
    c.base();
    serveRelease(kMirror, "2.0");
    const std::string from = c.passedOver.empty() ? kBase : kMirror;
    http.serve(from + chunkPath, bodyOf(kContent));

    auto r = runOnce();
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> want;
    if (!c.passedOver.empty()) want.push_back("Passing over " + kBase + ": " + c.passedOver);
    for (std::string line :
         {"Using manifest: manifest-2.0.json (" + from + ")", std::string("Remote game version: 2.0"),
          std::string("Prefetch chunks: 1"), std::string("Downloading chunks: 0/1"),
          std::string("Downloading chunks: 1/1"), std::string("update: a.dat")})
      want.push_back(line);
    EXPECT_EQ(linesAfterBanner(printed), want);
    EXPECT_EQ(*disk.get(game / "a.dat"), kContent);
    if (c.passedOver.empty()) {
      const auto urls = http.urls();
      for (std::size_t i = asked; i < urls.size(); ++i) EXPECT_TRUE(urls[i].starts_with(kBase));
    }
  }
}

TEST_F(MirrorsRun, WhenEveryOriginFailsTheErrorNamesEachInOrder) {
  serveRefused(kBase);
  serveRelease(kMirror, "2.0");
  http.serve(kMirror + "/manifest-2.0.sig", statusOnly(503));
  auto r = runOnce();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "no origin offers a release that passes its checks: " + kBase +
                ": get index.json failed: GET " + kBase +
                "/index.json: Failed to connect: Connection refused; fallback manifest.json "
                "failed: GET " + kBase + "/manifest.json: Failed to connect: Connection refused | " +
                kMirror + ": GET " + kMirror + "/manifest-2.0.sig: 503 Service Unavailable");
  EXPECT_FALSE(disk.exists(game / "a.dat"));
}

// The base gives the release but not the chunk; the mirror does. A chunk no origin has names
// each origin's failure.
TEST_F(MirrorsRun, AChunkTheBaseLacksComesFromTheMirror) {
  serveRelease(kBase, "2.0");
  http.serve(kBase + chunkPath, statusOnly(404));
  http.serve(kMirror + chunkPath, bodyOf(kContent));
  auto r = runOnce();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*disk.get(game / "a.dat"), kContent);
  EXPECT_EQ(http.urls(), (std::vector<std::string>{kBase + "/index.json",
                                                   kBase + "/manifest-2.0.json",
                                                   kBase + "/manifest-2.0.sig", kBase + chunkPath,
                                                   kMirror + chunkPath}));

  disk.removeAll(game / "a.dat");
  disk.removeAll(temp.path());
  http.serve(kMirror + chunkPath, statusOnly(410));
  auto failed = runOnce();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "chunk " + sha256Hex(kContent) + " failed at every origin: " + kBase + ": GET " +
                kBase + chunkPath + ": 404 Not Found | " + kMirror + ": GET " + kMirror +
                chunkPath + ": 410 Gone");
}

// A release taken from the mirror is kept under the mirror's URL: the next run asks the base
// without conditions, and the mirror on the kept copy's validators.
TEST_F(MirrorsRun, TheKeptManifestBelongsToTheOriginItCameFrom) {
  serveRefused(kBase);
  serveRelease(kMirror, "2.0");
  http.serve(kMirror + "/manifest-2.0.json",
             bodyOf(manifestOf("2.0", "2026-12-01T10:00:00Z")).withValidators("\"m1\""));
  ASSERT_TRUE(disk.put(game / "a.dat", kContent));
  ASSERT_TRUE(runOnce());

  const std::size_t before = http.requests().size();
  serveRelease(kBase, "2.0");
  ASSERT_TRUE(runOnce());
  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), before + 3);
  for (std::size_t i = before; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].url);
    EXPECT_TRUE(requests[i].url.starts_with(kBase));
    EXPECT_TRUE(requests[i].ifChanged.empty());
  }
}

}  // namespace
}  // namespace vesk
