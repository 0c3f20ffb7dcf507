// The updater replacing itself with the executable a release carries: the real executables
// of two builds (another version; another set of keys) served by nginx.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "harness.h"
#include "support/ed25519_signer.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

// The seed of the signer the tests rotate the release key to (VESK_TEST_SECOND_PUBKEY).
constexpr std::uint8_t kSecondSigner = 0xB2;

bool has(const std::vector<std::string>& out, const std::string& line) {
  return std::find(out.begin(), out.end(), line) != out.end();
}

bool hasStartingWith(const std::vector<std::string>& out, const std::string& prefix) {
  return std::any_of(out.begin(), out.end(),
                     [&](const std::string& l) { return l.starts_with(prefix); });
}

ReleaseSpec gameRelease(const std::string& version, const std::string& createdAt) {
  ReleaseSpec r;
  r.version = version;
  r.createdAt = createdAt;
  r.chunkSize = 64 * 1024;
  r.files = {{"data/a.pak", std::string(150'000, 'a') + version}, {"readme.txt", version + "\n"}};
  return r;
}

ReleaseUpdater carried(const char* exe, const std::string& version) {
  ReleaseUpdater u;
  u.version = version;
  u.content = readFile(exe);
  return u;
}

void expectInstalled(const Installation& game, const ReleaseSpec& release) {
  for (const ReleaseFile& f : release.files) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(readFile(game / f.path) == f.content);
  }
}

// What the game folder holds beside the game's files, the record, the lock and the updater:
// a self-update leaves nothing there.
std::vector<std::string> leftovers(const Installation& game) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(game.root())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("vesk-updater.")) out.push_back(name);
  }
  std::erase_if(out, [](const std::string& n) {
    return n == "vesk-updater.release" || n == "vesk-updater.lock";
  });
  return out;
}

TEST(SelfUpdateE2E, ANewUpdaterTakesThePlaceOfTheRunningOneForTheNextRun) {
  TempDir site;
  ReleaseSpec release = gameRelease("1.0", "2026-12-01T10:00:00Z");
  release.updater = carried(VESK_E2E_UPDATER_NEXT, "1.0.4");
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());
  Installation game;

  ProcessResult first = game.runUpdater();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  auto out = lines(first.out);
  EXPECT_TRUE(has(out, "This updater version: 1.0.3")) << first.out;
  EXPECT_TRUE(has(out, "Updating the updater: 1.0.3 -> 1.0.4")) << first.out;
  EXPECT_TRUE(has(out, "Updated the updater to 1.0.4; it runs from the next start")) << first.out;
  EXPECT_TRUE(has(out, "Update done ✓")) << first.out;
  expectInstalled(game, release);
  EXPECT_TRUE(readFile(game / "vesk-updater") == release.updater->content);
  EXPECT_FALSE(exists(game / "updater_crash.log"));

  // The same release again: the new updater runs, and nothing is left to do.
  ProcessResult second = game.runUpdater();
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  out = lines(second.out);
  EXPECT_TRUE(has(out, "This updater version: 1.0.4")) << second.out;
  EXPECT_TRUE(has(out, "Already up to date (game data).")) << second.out;
  EXPECT_FALSE(hasStartingWith(out, "Updating the updater")) << second.out;
  EXPECT_EQ(leftovers(game), std::vector<std::string>{});
}

// A self-update that fails leaves the running updater, says why in one line and in the crash
// log, does not fail the run whose game files are installed, and is tried again next run.
TEST(SelfUpdateE2E, AFailedSelfUpdateLeavesTheOldUpdaterAndIsTriedAgain) {
  const std::string oldExe = readFile(VESK_E2E_UPDATER);
  struct Case {
    const char* name;
    std::function<void(ReleaseUpdater&)> damage;
    std::string cause;  // the start of the line after "Could not update the updater: "
  };
  const Case cases[] = {
      {"chunks the server does not have", [](ReleaseUpdater& u) { u.chunksOnServer = false; },
       "GET " + e2eBaseURL() + "/chunks/"},
      {"a digest its chunks do not make", [](ReleaseUpdater& u) { u.wrongDigest = true; },
       "file vesk-updater hash mismatch"},
      {"an executable that does not start",
       [](ReleaseUpdater& u) { u.content = u.content.substr(0, 100'000); },
       "the new updater does not start: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    ReleaseSpec release = gameRelease("1.0", "2026-12-01T10:00:00Z");
    release.updater = carried(VESK_E2E_UPDATER_NEXT, "1.0.4");
    c.damage(*release.updater);
    writeRelease(site.path(), release);
    NginxServer server(site.path(), e2ePort());
    Installation game;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      ProcessResult r = game.runUpdater();
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
      auto out = lines(r.out);
      EXPECT_TRUE(has(out, "Updating the updater: 1.0.3 -> 1.0.4")) << r.out;
      EXPECT_TRUE(hasStartingWith(out, "Could not update the updater: " + c.cause)) << r.out;
      EXPECT_TRUE(has(out, "Update done ✓")) << r.out;
      expectInstalled(game, release);
      EXPECT_TRUE(readFile(game / "vesk-updater") == oldExe);
      EXPECT_EQ(leftovers(game), std::vector<std::string>{});
    }
    const std::string log = readFile(game / "updater_crash.log");
    EXPECT_NE(log.find("Could not update the updater: " + c.cause), std::string::npos) << log;
  }
}

// The key rotated in two releases: the first, signed with the old key, brings an updater
// that knows the old key and the new; the next, signed with the new key only, installs.
TEST(SelfUpdateE2E, TheKeyIsRotatedInTwoReleases) {
  ASSERT_EQ(Ed25519Signer(kSecondSigner).publicKeyBase64(), VESK_TEST_SECOND_PUBKEY);
  TempDir site;
  Installation game;
  Installation skipped;  // one that keeps the updater of the old key only

  ReleaseSpec bridge = gameRelease("1.0", "2026-12-01T10:00:00Z");
  bridge.updater = carried(VESK_E2E_UPDATER_TWO_KEYS, "2.0.0");
  writeRelease(site.path(), bridge);
  {
    NginxServer server(site.path(), e2ePort());
    ProcessResult r = game.runUpdater();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(has(lines(r.out), "Updated the updater to 2.0.0; it runs from the next start"))
        << r.out;
  }

  ReleaseSpec rotated = gameRelease("2.0", "2026-12-02T10:00:00Z");
  rotated.signerSeed = kSecondSigner;
  writeRelease(site.path(), rotated);
  NginxServer server(site.path(), e2ePort());
  ProcessResult r = game.runUpdater();
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(has(lines(r.out), "This updater version: 2.0.0")) << r.out;
  expectInstalled(game, rotated);

  ProcessResult old = skipped.runUpdater();
  EXPECT_EQ(old.exitStatus, 1);
  EXPECT_TRUE(has(lines(old.out), "Update failed: manifest signature invalid")) << old.out;
}

}  // namespace
}  // namespace vesk::test
