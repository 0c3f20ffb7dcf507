// The updater checks the manifest's signature and compares the installed files with it.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "support/ed25519_signer.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

// Matches a whole line exactly, so extra text before or after the expected words counts as absent.
bool hasLine(const std::vector<std::string>& out, const std::string& line) {
  return std::find(out.begin(), out.end(), line) != out.end();
}

TEST(UpdaterE2E, CurrentInstallationIsAlreadyUpToDate) {
  TempDir site;
  ReleaseSpec release;
  release.version = "2.4.1";
  release.files = {{"data/a.pak", std::string(10000, 'a')}, {"readme.txt", "hello\n"}};
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());

  Installation game;
  // The installed files get the same bytes the release was written from, so the run finds nothing
  // to replace.
  for (const ReleaseFile& f : release.files) writeFile(game / f.path, f.content);
  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  auto out = lines(r.out);
  auto at = std::find(out.begin(), out.end(), "Using manifest: manifest-2.4.1.json");
  ASSERT_NE(at, out.end()) << r.out;
  // Compares the two lines straight after the manifest line, in order. hasLine would accept them
  // anywhere in the output.
  EXPECT_EQ(
      std::vector<std::string>(at + 1, std::min(at + 3, out.end())),
      (std::vector<std::string>{"Remote game version: 2.4.1", "Already up to date (game data)."}))
      << r.out;
  EXPECT_TRUE(hasLine(out, "Update done ✓")) << r.out;
  // The working folders are expected even though no file had to be updated.
  EXPECT_TRUE(exists(game.tmp() + "/vesk-updater/cache/chunks"));
  EXPECT_TRUE(exists(game.tmp() + "/vesk-updater/staging"));
}

TEST(UpdaterE2E, ManifestSignedByAnotherKeyIsRefused) {
  TempDir site;
  ReleaseSpec release;
  release.version = "2.4.1";
  release.files = {{"data/a.pak", "new content"}};
  writeRelease(site.path(), release);
  const std::string manifest = readFile(site / "manifest-2.4.1.json");
  // Replaces only the signature. It is made over the exact manifest bytes being served, so the key
  // is what makes it invalid, not a changed manifest.
  writeFile(site / "manifest-2.4.1.sig", Ed25519Signer(42).signatureFile(manifest));
  NginxServer server(site.path(), e2ePort());

  Installation game;
  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  auto out = lines(r.out);
  EXPECT_TRUE(hasLine(out, "Update failed: manifest signature invalid")) << r.out;
  // Searches by prefix so that a line with any version fails the test: nothing read from a refused
  // manifest may be reported.
  EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](const std::string& l) {
    return l.starts_with("Remote game version:");
  })) << r.out;
  // The refusal has to come before the working area is made and before any game file is written.
  EXPECT_FALSE(exists(game.tmp() + "/vesk-updater"));
  EXPECT_FALSE(exists(game / "data"));
}

// A release that lists the updater's own executable (by its plain name, not as its self
// entry) updates the game files but leaves the running program alone.
TEST(UpdaterE2E, RunningExecutableIsNotReplaced) {
  TempDir site;
  ReleaseSpec release;
  release.files = {{"keep.txt", "new keep\n"}, {"vesk-updater", "not an updater"}};
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());

  Installation game;
  // An outdated file gives the run real work, so the untouched executable below can't be explained
  // by an update that did nothing.
  writeFile(game / "keep.txt", "old keep\n");
  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  auto out = lines(r.out);
  EXPECT_TRUE(hasLine(out, "update: keep.txt")) << r.out;
  EXPECT_FALSE(hasLine(out, "update: vesk-updater")) << r.out;
  EXPECT_EQ(readFile(game / "keep.txt"), "new keep\n");
  // The executable must still equal the built updater byte for byte, rather than hold the
  // release's text "not an updater".
  EXPECT_EQ(readFile(game / "vesk-updater"), readFile(VESK_E2E_UPDATER));
}

// A path with a NUL inside would name the file before the NUL: the manifest is refused
// before anything is fetched or written.
TEST(UpdaterE2E, PathWithANulIsRefused) {
  TempDir site;
  ReleaseSpec release;
  // The length is passed because a bare literal would end at the NUL: 8 characters of "keep.txt",
  // 1 NUL and 4 of ".new" make 13.
  release.files = {{std::string("keep.txt\0.new", 13), "overwritten"}};
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());

  Installation game;
  // This is the file a path cut at the NUL would hit; its content would then become "overwritten".
  writeFile(game / "keep.txt", "keep\n");
  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  // The message shows the NUL as the four printable characters \x00, hence the doubled backslash
  // in the literal.
  EXPECT_TRUE(
      hasLine(lines(r.out),
              "Update failed: manifest file path holds a control character: keep.txt\\x00.new"))
      << r.out;
  EXPECT_EQ(readFile(game / "keep.txt"), "keep\n");
  EXPECT_FALSE(exists(game.tmp() + "/vesk-updater"));
}

}  // namespace
}  // namespace vesk::test
