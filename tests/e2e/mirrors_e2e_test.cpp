// The updater built with two mirrors against real origins on loopback: whatever the base
// does wrong (refuses, answers 503, lacks or damages chunks, lags behind, drops packets), the
// installed files equal the release; when every origin fails, one line names each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "support/fault_server.h"
#include "support/loopback.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// A release of several raw chunks (random bytes, which no copy shrinks) and several with
// gzip copies (text).
ReleaseSpec releaseOf(const std::string& version, const std::string& createdAt) {
  ReleaseSpec r;
  r.version = version;
  r.createdAt = createdAt;
  r.compressedCopies = true;
  std::string text;
  while (text.size() < 3 * 4096) text += "version " + version + " of the game's text. ";
  r.files = {{"data/noise.pak", randomBytes(5 * 4096 + 100, std::hash<std::string>{}(version))},
             {"data/text.txt", text},
             {"readme.txt", version + "\n"}};
  return r;
}

void expectInstalled(const Installation& game, const ReleaseSpec& release) {
  for (const ReleaseFile& f : release.files) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(readFile(game / f.path) == f.content);
  }
}

// The files under site/chunks, raw chunks or copies, by name.
std::vector<fs::path> chunkFiles(const std::string& site, bool copies) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(site + "/chunks")) {
    if (e.is_regular_file() && (e.path().extension() == ".gz") == copies) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The chunk files of the file at path of release: raw, and each with its copy where it has one.
std::vector<fs::path> filesOfChunks(const std::string& site, const ReleaseSpec& release,
                                    const std::string& path) {
  std::vector<fs::path> out;
  for (const ReleaseFile& f : release.files) {
    if (f.path != path) continue;
    for (const std::string& h : chunkHashes(f.content, release.chunkSize)) {
      const fs::path raw = fs::path(site) / "chunks" / h.substr(0, 2) / h;
      out.push_back(raw);
      if (fs::exists(raw.string() + ".gz")) out.push_back(raw.string() + ".gz");
    }
  }
  return out;
}

long requestsTo(const std::vector<std::string>& log, const std::string& part) {
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

std::string failureLine(const ProcessResult& r) {
  for (const std::string& l : lines(r.out)) {
    if (l.starts_with("Update failed:")) return l;
  }
  return "";
}

// Runs the updater with mirrors in a fresh folder and returns its result and time.
struct TimedRun {
  ProcessResult result;
  std::chrono::milliseconds took;
};
TimedRun timedRun(Installation& game) {
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = game.runUpdater();
  return {std::move(r), std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)};
}

class MirrorsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    writeRelease(base_.path(), release_);
    writeRelease(mirror_.path(), release_);
  }
  const ReleaseSpec release_ = releaseOf("2.0", "2026-12-02T10:00:00Z");
  TempDir base_;
  TempDir mirror_;
};

// The base fails discovery, as a whole server: the first mirror serves the whole release.
TEST_F(MirrorsE2E, ABaseThatRefusesOrAnswers503IsPassedOver) {
  for (const bool refusing : {true, false}) {
    SCOPED_TRACE(refusing ? "refusing" : "503 to everything");
    ClosedPort second(mirrorPort(2));
    NginxServer mirror(mirror_.path(), mirrorPort(1));
    std::optional<ClosedPort> closed;
    std::optional<FaultServer> unavailable;
    if (refusing) {
      closed.emplace(e2ePort());
    } else {
      unavailable.emplace(FaultServerOptions{.protocols = "both", .root = "", .port = e2ePort()});
      unavailable->setRoutes(R"({"*": {"status": 503}})");
    }
    Installation game(mirrorsUpdater());
    ProcessResult r = game.runUpdater();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    expectInstalled(game, release_);
    auto out = lines(r.out);
    EXPECT_NE(std::find(out.begin(), out.end(),
                        "Using manifest: manifest-2.0.json (" + mirrorURL(1) + ")"),
              out.end())
        << r.out;
    EXPECT_NE(r.out.find("Passing over " + e2eBaseURL() + ": get index.json failed: "),
              std::string::npos)
        << r.out;
    if (!refusing) {
      // Discovery's two requests, and no chunk: those go to the origin that gave the release.
      EXPECT_EQ(unavailable->paths(), (std::vector<std::string>{"/index.json", "/manifest.json"}));
    }
  }
}

// The base gives the release, but some chunks are missing there, one raw chunk is damaged and
// one copy does not inflate: those come from the mirror. How many of the rest the base serves
// depends on when its failures come back: three in a row send it to the back of the order.
TEST_F(MirrorsE2E, ChunksTheBaseLacksOrDamagedComeFromTheMirror) {
  const std::vector<fs::path> noise = filesOfChunks(base_.path(), release_, "data/noise.pak");
  const std::vector<fs::path> copies = chunkFiles(base_.path(), true);
  ASSERT_GE(noise.size(), 3u);
  ASSERT_FALSE(copies.empty());
  ASSERT_TRUE(std::none_of(noise.begin(), noise.end(),
                           [](const fs::path& p) { return p.extension() == ".gz"; }));
  fs::remove(noise[0]);
  fs::remove(noise[1]);
  writeFile(noise[2].string(), std::string(fs::file_size(noise[2]), 'x'));
  writeFile(copies[0].string(), std::string(fs::file_size(copies[0]), 'x'));

  ClosedPort second(mirrorPort(2));
  NginxServer base(base_.path(), e2ePort());
  NginxServer mirror(mirror_.path(), mirrorPort(1));
  Installation game(mirrorsUpdater());
  ProcessResult r = game.runUpdater();
  base.stop();
  mirror.stop();
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  expectInstalled(game, release_);
  EXPECT_NE(r.out.find("Using manifest: manifest-2.0.json (" + e2eBaseURL() + ")"),
            std::string::npos)
      << r.out;
  const auto mirrored = mirror.accessLog();
  EXPECT_GE(requestsTo(mirrored, "/chunks/"), 4) << testing::PrintToString(mirrored);
  for (const fs::path& p : {noise[0], noise[1], noise[2], copies[0]}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(requestsTo(mirrored, p.filename().string() + " 200"), 1);
  }
}

// A base that offers an older release than the one installed is passed over for the mirror's
// newer one; a base that is newer again is taken, and the mirror never asked.
TEST_F(MirrorsE2E, ALaggingBaseIsPassedOverAndANewerBaseTaken) {
  ClosedPort second(mirrorPort(2));
  Installation game(mirrorsUpdater());
  {
    ClosedPort noMirror(mirrorPort(1));
    NginxServer base(base_.path(), e2ePort());
    ProcessResult r = game.runUpdater();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  const ReleaseSpec v1 = releaseOf("1.0", "2026-12-01T10:00:00Z");
  const ReleaseSpec v3 = releaseOf("3.0", "2026-12-03T10:00:00Z");
  const ReleaseSpec v4 = releaseOf("4.0", "2026-12-04T10:00:00Z");
  writeRelease(base_.path(), v1);
  writeRelease(mirror_.path(), v3);
  {
    NginxServer base(base_.path(), e2ePort());
    NginxServer mirror(mirror_.path(), mirrorPort(1));
    ProcessResult r = game.runUpdater();
    base.stop();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    expectInstalled(game, v3);
    EXPECT_NE(r.out.find("Passing over " + e2eBaseURL() +
                         ": refusing to go back to an older release: manifest-1.0.json"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(requestsTo(base.accessLog(), "/chunks/"), 0);
  }
  writeRelease(base_.path(), v4);
  {
    NginxServer base(base_.path(), e2ePort());
    NginxServer mirror(mirror_.path(), mirrorPort(1));
    ProcessResult r = game.runUpdater();
    mirror.stop();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    expectInstalled(game, v4);
    EXPECT_EQ(mirror.accessLog(), std::vector<std::string>{});
  }
}

// A base that drops every packet costs a short limit of connecting per request, not the
// request's time limit: the run takes less than 30 s more than with the base refusing.
TEST_F(MirrorsE2E, ABaseDroppingPacketsCostsLittleMoreThanOneThatRefuses) {
  ClosedPort second(mirrorPort(2));
  NginxServer mirror(mirror_.path(), mirrorPort(1));
  TimedRun refused = [&] {
    ClosedPort base(e2ePort());
    Installation game(mirrorsUpdater());
    TimedRun t = timedRun(game);
    expectInstalled(game, release_);
    return t;
  }();
  ASSERT_EQ(refused.result.exitStatus, 0) << refused.result.out << refused.result.err;
  SilentPort base(e2ePort());
  Installation game(mirrorsUpdater());
  TimedRun dropped = timedRun(game);
  ASSERT_EQ(dropped.result.exitStatus, 0) << dropped.result.out << dropped.result.err;
  expectInstalled(game, release_);
  EXPECT_NE(dropped.result.out.find("/index.json: connect timeout: no connection within 10000 ms"),
            std::string::npos)
      << dropped.result.out;
  std::cout << "base refusing: " << refused.took.count() << " ms, base dropping packets: "
            << dropped.took.count() << " ms\n";
  EXPECT_LT(dropped.took - refused.took, std::chrono::seconds(30));
}

// When every origin fails, one line names each in order: nothing is installed, nothing lost.
TEST_F(MirrorsE2E, WhenEveryOriginFailsOneLineNamesThemAll) {
  const ReleaseSpec v1 = releaseOf("1.0", "2026-12-01T10:00:00Z");
  Installation game(mirrorsUpdater());
  TempDir old;
  writeRelease(old.path(), v1);
  {
    ClosedPort m1(mirrorPort(1));
    ClosedPort m2(mirrorPort(2));
    NginxServer base(old.path(), e2ePort());
    ASSERT_EQ(game.runUpdater().exitStatus, 0);
  }
  expectInstalled(game, v1);

  // The release fails everywhere: refused, 503, and a lagging mirror.
  TempDir older;
  writeRelease(older.path(), releaseOf("0.5", "2026-11-01T10:00:00Z"));
  {
    ClosedPort base(e2ePort());
    FaultServer m1(FaultServerOptions{.protocols = "both", .root = "", .port = mirrorPort(1)});
    m1.setRoutes(R"({"*": {"status": 503}})");
    NginxServer m2(older.path(), mirrorPort(2));
    ProcessResult r = game.runUpdater();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::string line = failureLine(r);
    const std::string want =
        "Update failed: no origin offers a release that passes its checks: " + e2eBaseURL() +
        ": get index.json failed: GET " + e2eBaseURL() + "/index.json: ";
    EXPECT_TRUE(line.starts_with(want)) << line;
    const std::size_t first = line.find(" | " + mirrorURL(1) + ": get index.json failed: GET " +
                                        mirrorURL(1) + "/index.json: 503 Service Unavailable");
    const std::size_t second =
        line.find(" | " + mirrorURL(2) +
                  ": refusing to go back to an older release: manifest-0.5.json");
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_NE(second, std::string::npos) << line;
    EXPECT_LT(first, second);
    EXPECT_NE(readFile(game / "updater_crash.log").find(line.substr(15)), std::string::npos);
  }
  expectInstalled(game, v1);

  // The release everywhere, one of its chunks nowhere.
  const std::vector<fs::path> noise = filesOfChunks(base_.path(), release_, "data/noise.pak");
  TempDir third;
  writeRelease(third.path(), release_);
  for (const std::string& site : {base_.path(), mirror_.path(), third.path()})
    fs::remove(fs::path(site) / fs::relative(noise[0], base_.path()));
  {
    NginxServer base(base_.path(), e2ePort());
    NginxServer m1(mirror_.path(), mirrorPort(1));
    NginxServer m2(third.path(), mirrorPort(2));
    ProcessResult r = game.runUpdater();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::string h = noise[0].filename().string();
    const std::string path = "/chunks/" + h.substr(0, 2) + "/" + h;
    EXPECT_EQ(failureLine(r), "Update failed: chunk " + h + " failed at every origin: " +
                                  e2eBaseURL() + ": GET " + e2eBaseURL() + path +
                                  ": 404 Not Found | " + mirrorURL(1) + ": GET " + mirrorURL(1) +
                                  path + ": 404 Not Found | " + mirrorURL(2) + ": GET " +
                                  mirrorURL(2) + path + ": 404 Not Found");
  }
  expectInstalled(game, v1);
}

}  // namespace
}  // namespace vesk::test
