// Whole runs against the in-memory client: the manifest a run fetched is kept, the next run
// asks for it on its validators and takes the kept bytes on 304, and whatever is wrong with
// the kept copy costs a plain download, never a wrong manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sha256.h"
#include "common/working_area.h"
#include "driver/run.h"
#include "publish/documents.h"
#include "release/kept_manifest.h"
#include "release/records.h"
#include "support/capture_console.h"
#include "support/ed25519_signer.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace vesk {
namespace {

using test::bodyOf;
using test::FakeResponse;
using test::statusOnly;
using Request = test::FakeHttpClient::Request;

const std::string kBase = "https://updates.test";
const std::string kManifestURL = kBase + "/manifest-2.4.1.json";
const HttpValidators kFirst{"W/\"65a-5f0\"", "Sat, 02 Jan 2027 10:00:00 GMT"};
const HttpValidators kSecond{"\"77b-600\"", "Sun, 03 Jan 2027 10:00:00 GMT"};

// The manifest of version with one file, a.dat holding content, as the publisher writes it.
std::string manifestOf(const std::string& version, const std::string& content) {
  Manifest m;
  m.appId = "vesk";
  m.version = version;
  m.createdAt = "2026-12-01T10:00:00Z";
  m.files = {{"a.dat",
              static_cast<std::int64_t>(content.size()),
              sha256Hex(content),
              {{sha256Hex(content), static_cast<std::int64_t>(content.size())}},
              {}}};
  return publish::manifestJson(m);
}

// A game folder already holding every file, so each run ends "Already up to date" after
// discovery, and the requests of interest are discovery's alone. On a file system in memory.
class ManifestReuseRun : public ::testing::Test {
 protected:
  test::MemoryFileSystem disk;
  const test::MemoryFolder game{"/games/vesk"};
  const test::MemoryFolder temp{"/tmp"};
  test::Ed25519Signer signer{9};
  test::CaptureConsole console;
  test::FakeClock clock;
  test::FakeHttpClient http{clock};
  test::FaultyFileSystem fs{disk};
  RunContext ctx{Settings{kBase, "1.0.3", signer.publicKeyBase64(), 6, {}},
                 WorkingArea::under(temp.path()),
                 GameFolder::at(game.path()),
                 fs,
                 clock,
                 console,
                 http};
  const std::string v1 = manifestOf("2.4.1", "alpha");

  void SetUp() override { ASSERT_TRUE(disk.put(game / "a.dat", "alpha")); }

  // The index naming 2.4.1, that release's signature over sigOver, and these answers to
  // the manifest in turn.
  void serve(const std::string& sigOver, std::vector<FakeResponse> manifest) {
    http.serve(kBase + "/index.json", bodyOf(R"({"latest": "2.4.1"})"));
    http.serve(kBase + "/manifest-2.4.1.sig", bodyOf(signer.signatureFile(sigOver)));
    http.serveInTurn(kManifestURL, std::move(manifest));
  }

  struct Seen {
    Result<void> result;
    std::vector<std::string> lines;  // the run's lines after the banner
    std::vector<Request> requests;
  };

  Seen runOnce() {
    const std::size_t lines = console.lines().size();
    const std::size_t requests = http.requests().size();
    Result<void> r = [&] {
      return run(ctx);
    }();
    std::vector<std::string> out = console.lines();
    std::vector<Request> asked = http.requests();
    return {std::move(r),
            {out.begin() + static_cast<std::ptrdiff_t>(lines) + 5, out.end()},
            {asked.begin() + static_cast<std::ptrdiff_t>(requests), asked.end()}};
  }

  // Each request as "<path> <If-None-Match>|<If-Modified-Since>", or the path alone.
  static std::vector<std::string> shown(const std::vector<Request>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
      std::string line = r.url.substr(kBase.size());
      if (!r.ifChanged.empty()) line += " " + r.ifChanged.etag + "|" + r.ifChanged.lastModified;
      out.push_back(line);
    }
    return out;
  }

  std::optional<HeldManifest> keptCopy() {
    return KeptManifest(ctx.fs, ctx.area.keptDir, 1 << 20).find(kManifestURL);
  }
};

const std::vector<std::string> kUpToDate = {"Using manifest: manifest-2.4.1.json",
                                            "Remote game version: 2.4.1",
                                            "Already up to date (game data)."};
const std::string kPlain = "/manifest-2.4.1.json";
const std::string kAsked = kPlain + " " + kFirst.etag + "|" + kFirst.lastModified;

TEST_F(ManifestReuseRun, TheNextRunAsksOnTheValidatorsAndTakesTheKeptCopyOn304) {
  serve(v1, {bodyOf(v1).withValidators(kFirst.etag, kFirst.lastModified),
             statusOnly(304).withValidators(kFirst.etag, kFirst.lastModified)});
  Seen first = runOnce();
  ASSERT_TRUE(first.result) << first.result.error().message();
  EXPECT_EQ(first.lines, kUpToDate);
  EXPECT_EQ(shown(first.requests),
            (std::vector<std::string>{"/index.json", kPlain, "/manifest-2.4.1.sig"}));
  ASSERT_TRUE(keptCopy());
  EXPECT_EQ(keptCopy()->bytes, v1);

  Seen second = runOnce();
  ASSERT_TRUE(second.result) << second.result.error().message();
  EXPECT_EQ(second.lines, kUpToDate);
  EXPECT_EQ(shown(second.requests),
            (std::vector<std::string>{"/index.json", kAsked, "/manifest-2.4.1.sig"}));
}

// A release whose manifest changed: the 200 replaces the kept copy and its validators.
TEST_F(ManifestReuseRun, AChangedManifestReplacesTheKeptCopy) {
  const std::string v2 = manifestOf("2.4.1", "alpha") + "\n";  // signed anew, same files
  serve(v1, {bodyOf(v1).withValidators(kFirst.etag, kFirst.lastModified)});
  ASSERT_TRUE(runOnce().result);
  serve(v2, {bodyOf(v2).withValidators(kSecond.etag, kSecond.lastModified), statusOnly(304)});
  Seen changed = runOnce();
  ASSERT_TRUE(changed.result) << changed.result.error().message();
  EXPECT_EQ(shown(changed.requests),
            (std::vector<std::string>{"/index.json", kAsked, "/manifest-2.4.1.sig"}));
  ASSERT_TRUE(keptCopy());
  EXPECT_EQ(keptCopy()->bytes, v2);
  EXPECT_EQ(keptCopy()->validators, kSecond);

  Seen next = runOnce();
  ASSERT_TRUE(next.result) << next.result.error().message();
  EXPECT_EQ(shown(next.requests),
            (std::vector<std::string>{"/index.json",
                                      kPlain + " " + kSecond.etag + "|" + kSecond.lastModified,
                                      "/manifest-2.4.1.sig"}));
}

// A server that answers 304 although the manifest changed (validators that did not follow
// the file), or a kept copy damaged after its digest was taken: the kept bytes fail with the
// signature the server gives now, go, and the manifest is fetched whole once and checked.
TEST_F(ManifestReuseRun, KeptBytesFailingTheSignatureAreDroppedAndFetchedWholeOnce) {
  const std::string v2 = manifestOf("2.4.1", "alpha") + "\n";
  struct Case {
    std::string name;
    std::string signedNow;  // what the server's signature is over now
    std::string whole;      // the unconditional answer's body
    std::string error;      // "" = the run ends up to date
  } cases[] = {
      {"the whole manifest passes", v2, v2, ""},
      {"the whole manifest fails too", v2, v1, "manifest signature invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(v1, {bodyOf(v1).withValidators(kFirst.etag, kFirst.lastModified)});
    ASSERT_TRUE(runOnce().result);
    serve(c.signedNow, {statusOnly(304), bodyOf(c.whole).withValidators(kSecond.etag)});
    Seen s = runOnce();
    EXPECT_EQ(shown(s.requests),
              (std::vector<std::string>{"/index.json", kAsked, "/manifest-2.4.1.sig", kPlain}));
    if (c.error.empty()) {
      ASSERT_TRUE(s.result) << s.result.error().message();
      EXPECT_EQ(s.lines, kUpToDate);
      ASSERT_TRUE(keptCopy());
      EXPECT_EQ(keptCopy()->bytes, v2);
    } else {
      ASSERT_FALSE(s.result);
      EXPECT_EQ(s.result.error().message(), c.error);
      EXPECT_FALSE(keptCopy());  // dropped, and nothing unauthenticated kept
    }
  }
}

// A kept copy that is not whole is not asked on: the request goes plainly, and a 304 to it
// is a failing status as it is for any plain request.
TEST_F(ManifestReuseRun, ADamagedKeptCopyIsNotAskedOn) {
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string error;
    std::vector<std::string> paths;
  } cases[] = {
      {"server sends the manifest",
       bodyOf(v1).withValidators(kFirst.etag, kFirst.lastModified),
       "",
       {"/index.json", kPlain, "/manifest-2.4.1.sig"}},
      {"server answers 304 all the same",
       statusOnly(304),
       "GET " + kManifestURL + ": 304 Not Modified",
       {"/index.json", kPlain}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(v1, {bodyOf(v1).withValidators(kFirst.etag, kFirst.lastModified)});
    ASSERT_TRUE(runOnce().result);
    const std::string bytesPath = ctx.area.keptDir + "/last.json";
    std::string damaged = *disk.get(bytesPath);
    damaged[0] = ' ';
    ASSERT_TRUE(disk.put(bytesPath, damaged));

    serve(v1, {c.answer});
    Seen s = runOnce();
    EXPECT_EQ(shown(s.requests), c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(s.result) << s.result.error().message();
      EXPECT_EQ(s.lines, kUpToDate);
    } else {
      ASSERT_FALSE(s.result);
      EXPECT_EQ(s.result.error().message(), c.error);
    }
  }
}

// The fallback pair is kept and asked for the same way; a copy of another manifest is not
// asked on.
TEST_F(ManifestReuseRun, TheFallbackManifestIsKeptAndAskedForByItsOwnURL) {
  const std::string fallbackURL = kBase + "/manifest.json";
  const std::string fb = manifestOf("2.4.1", "alpha");
  serve(v1, {bodyOf(v1).withValidators(kFirst.etag, kFirst.lastModified)});
  ASSERT_TRUE(runOnce().result);  // the named release's manifest is kept

  http.serve(kBase + "/index.json", statusOnly(404));
  http.serve(kBase + "/manifest.sig", bodyOf(signer.signatureFile(fb)));
  http.serveInTurn(fallbackURL, {bodyOf(fb).withValidators(kSecond.etag),
                                 statusOnly(304).withValidators(kSecond.etag)});
  Seen plain = runOnce();
  ASSERT_TRUE(plain.result) << plain.result.error().message();
  EXPECT_EQ(shown(plain.requests),
            (std::vector<std::string>{"/index.json", "/manifest.json", "/manifest.sig"}));
  Seen asked = runOnce();
  ASSERT_TRUE(asked.result) << asked.result.error().message();
  EXPECT_EQ(asked.lines,
            (std::vector<std::string>{"Using manifest: manifest.json", "Remote game version: 2.4.1",
                                      "Already up to date (game data)."}));
  EXPECT_EQ(shown(asked.requests),
            (std::vector<std::string>{"/index.json", "/manifest.json " + kSecond.etag + "|",
                                      "/manifest.sig"}));
}

// A run the room check refuses adds no copy of its own to the full disk; a manifest too large
// to hold while the plan is built is kept before the plan, and so even by a refused run.
TEST_F(ManifestReuseRun, ARunRefusedForRoomKeepsOnlyAManifestTooLargeToHold) {
  struct Case {
    std::string name;
    std::size_t chunks;  // of one byte each, in a file the game folder lacks
    bool kept;
  } cases[] = {{"small manifest", 3, false}, {"manifest past 16 MiB", 250000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::MemoryFolder area{"/tmp/" + c.name};
    ctx.area = WorkingArea::under(area.path());
    fs.fakeVolume(game.path(), {1, 0});
    fs.fakeVolume(area.path(), {2, 0});
    const std::string content(c.chunks, 'b');
    Manifest m;
    m.appId = "vesk";
    m.version = "2.4.1";
    m.files = {{"big.dat", static_cast<std::int64_t>(content.size()), sha256Hex(content), {}, {}}};
    m.files[0].chunks.assign(c.chunks, {sha256Hex("b"), 1});
    const std::string manifest = publish::manifestJson(m);
    EXPECT_EQ(manifest.size() > (std::size_t{16} << 20), c.kept) << manifest.size();
    serve(manifest, {bodyOf(manifest).withValidators(kFirst.etag, kFirst.lastModified)});

    Seen s = runOnce();
    ASSERT_FALSE(s.result);
    EXPECT_TRUE(s.result.error().message().starts_with("not enough free space on "))
        << s.result.error().message();
    auto found = KeptManifest(ctx.fs, ctx.area.keptDir, 1 << 30).find(kManifestURL);
    EXPECT_EQ(found.has_value(), c.kept);
  }
}

}  // namespace
}  // namespace vesk
