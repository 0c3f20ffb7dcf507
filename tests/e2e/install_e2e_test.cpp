// Whole updates as a player sees them: chunks fetched in parallel into the cache, changed
// files rebuilt, verified and moved into place, and the run's lines in their order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "common/sha256.h"
#include "harness.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

std::vector<std::string> linesStartingWith(const std::vector<std::string>& out,
                                           const std::string& prefix) {
  std::vector<std::string> hits;
  for (const auto& l : out) {
    if (l.starts_with(prefix)) hits.push_back(l);
  }
  return hits;
}

bool has(const std::vector<std::string>& out, const std::string& line) {
  return std::find(out.begin(), out.end(), line) != out.end();
}

// Edits the published manifest of version and signs the edited bytes again.
void editManifest(const std::string& site, const std::string& version,
                  const std::function<void(std::string&)>& edit) {
  const std::string name = site + "/manifest-" + version;
  std::string json = readFile(name + ".json");
  edit(json);
  writeFile(name + ".json", json);
  writeFile(name + ".sig", signWithTestKey(json));
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
}

// The ".part" files below dir, sorted.
std::vector<std::string> partFiles(const std::string& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().string().ends_with(".part")) out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Stamp {
  ino_t inode;
  timespec mtime;
};
Stamp stampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}
bool sameStamp(const Stamp& a, const Stamp& b) {
  return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

ReleaseSpec fiveFiles(const std::string& version) {
  ReleaseSpec release;
  release.version = version;
  release.chunkSize = 1000;
  release.files = {{"a.txt", std::string(2500, 'a')},
                {"data/b.pak", std::string(3000, 'b')},
                {"data/deep/c.pak", std::string(1500, 'c')},
                {"d.bin", std::string(1000, 'd')},
                {"empty.dat", ""}};
  return release;
}

std::size_t chunkCount(const ReleaseSpec& release) {
  std::set<std::string> all;
  for (const auto& f : release.files) {
    for (const auto& h : chunkHashes(f.content, release.chunkSize)) all.insert(h);
  }
  return all.size();
}

TEST(InstallE2E, FreshInstallThenAlreadyUpToDate) {
  TempDir site;
  ReleaseSpec release = fiveFiles("1.0");
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());
  Installation game;

  ProcessResult first = game.runUpdater();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  auto out = lines(first.out);
  const std::string total = std::to_string(chunkCount(release));
  EXPECT_TRUE(has(out, "Prefetch chunks: " + total)) << first.out;
  auto progress = linesStartingWith(out, "Downloading chunks: ");
  ASSERT_GE(progress.size(), 2u) << first.out;
  EXPECT_EQ(progress.front(), "Downloading chunks: 0/" + total);
  EXPECT_TRUE(has(out, "Downloading chunks: " + total + "/" + total)) << first.out;
  EXPECT_EQ(
      linesStartingWith(out, "update: "),
      (std::vector<std::string>{"update: a.txt", "update: data/b.pak", "update: data/deep/c.pak",
                                "update: d.bin", "update: empty.dat"}));
  EXPECT_TRUE(has(out, "Update done ✓")) << first.out;  // the final progress line may come later
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
  // Every file is installed and verified: the cache keeps none of their chunks.
  for (const auto& f : release.files) {
    for (const auto& h : chunkHashes(f.content, release.chunkSize)) {
      EXPECT_FALSE(exists(game.tmp() + "/vesk-updater/cache/chunks/" + h.substr(0, 2) + "/" + h));
    }
  }

  ProcessResult second = game.runUpdater();
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  auto again = lines(second.out);
  EXPECT_TRUE(has(again, "Already up to date (game data).")) << second.out;
  EXPECT_TRUE(linesStartingWith(again, "Prefetch chunks:").empty());
  EXPECT_TRUE(linesStartingWith(again, "update:").empty());
}

// A release with compressed copies: each chunk with a copy travels as its copy, the others
// raw, and the run prints what it prints for raw chunks. A copy missing from the server
// (a site only partly uploaded) costs its raw chunk, not the run.
TEST(InstallE2E, CompressedCopiesTravelInPlaceOfTheirChunks) {
  TempDir site;
  ReleaseSpec release = fiveFiles("1.0");
  release.files.push_back({"data/noise.bin", randomBytes(2000, 7)});
  release.compressedCopies = true;
  writeRelease(site.path(), release);
  const std::string missing = chunkHashes(release.files[1].content, release.chunkSize)[0];
  std::filesystem::remove(site / ("chunks/" + missing.substr(0, 2) + "/" + missing + ".gz"));
  NginxServer server(site.path(), e2ePort());
  Installation game;

  ProcessResult r = game.runUpdater();
  server.stop();
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::string total = std::to_string(chunkCount(release));
  EXPECT_TRUE(has(lines(r.out), "Prefetch chunks: " + total)) << r.out;
  EXPECT_TRUE(has(lines(r.out), "Downloading chunks: " + total + "/" + total)) << r.out;
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;

  std::set<std::string> gz, plain;
  std::size_t notFound = 0;
  for (const auto& entry : server.accessLog()) {
    auto at = entry.find("/chunks/");
    if (at == std::string::npos) continue;
    std::string uri = entry.substr(at, entry.find(' ', at) - at);
    std::string name = uri.substr(uri.rfind('/') + 1);
    if (entry.ends_with(" 404")) {
      ++notFound;
    } else if (name.ends_with(".gz")) {
      gz.insert(name.substr(0, name.size() - 3));
    } else {
      plain.insert(name);
    }
  }
  EXPECT_EQ(notFound, 1u);
  std::set<std::string> noise;
  for (const auto& h : chunkHashes(release.files.back().content, release.chunkSize)) noise.insert(h);
  EXPECT_EQ(plain.size(), noise.size() + 1) << ::testing::PrintToString(plain);
  EXPECT_TRUE(plain.contains(missing));
  for (const auto& h : noise) EXPECT_TRUE(plain.contains(h)) << h;
  EXPECT_EQ(gz.size() + plain.size(), chunkCount(release));
}

TEST(InstallE2E, OnlyChangedFilesAreRewritten) {
  TempDir site;
  Installation game;
  {
    writeRelease(site.path(), fiveFiles("1.0"));
    NginxServer server(site.path(), e2ePort());
    ASSERT_EQ(game.runUpdater().exitStatus, 0);
  }
  ReleaseSpec v2 = fiveFiles("2.0");
  v2.files[1].content = std::string(3000, 'B');
  v2.files[3].content = "changed";
  writeRelease(site.path(), v2);
  std::map<std::string, Stamp> before;
  for (const auto& f : v2.files) before[f.path] = stampOf(game / f.path);

  NginxServer server(site.path(), e2ePort());
  ProcessResult r = game.runUpdater();
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(linesStartingWith(lines(r.out), "update: "),
            (std::vector<std::string>{"update: data/b.pak", "update: d.bin"}));
  for (const auto& f : v2.files) {
    EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
    bool changed = f.path == "data/b.pak" || f.path == "d.bin";
    EXPECT_EQ(sameStamp(before[f.path], stampOf(game / f.path)), !changed) << f.path;
  }
}

TEST(InstallE2E, CachedChunksNeedNoRequest) {
  TempDir site;
  ReleaseSpec release = fiveFiles("1.0");
  writeRelease(site.path(), release);
  Installation game;
  {
    NginxServer server(site.path(), e2ePort());
    ASSERT_EQ(game.runUpdater().exitStatus, 0);
  }
  writeFile(game / "data/b.pak", "locally damaged");
  writeFile(game / "d.bin", "x");
  ASSERT_EQ(::chmod((game / "d.bin").c_str(), 0444), 0);  // a read-only installed file
  // Their chunks are in the cache, as a run that failed after fetching them leaves it.
  for (const auto& f : {release.files[1], release.files[3]}) {
    for (const auto& h : chunkHashes(f.content, release.chunkSize)) {
      const std::string rel = h.substr(0, 2) + "/" + h;
      writeFile(game.tmp() + "/vesk-updater/cache/chunks/" + rel,
                readFile(site / ("chunks/" + rel)));
    }
  }

  NginxServer server(site.path(), e2ePort());
  ProcessResult r = game.runUpdater();
  server.stop();
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  auto out = lines(r.out);
  EXPECT_TRUE(linesStartingWith(out, "Prefetch chunks:").empty()) << r.out;
  EXPECT_EQ(linesStartingWith(out, "update: "),
            (std::vector<std::string>{"update: data/b.pak", "update: d.bin"}));
  // "Remote game version:" is followed directly by the first "update:" line.
  auto version = std::find(out.begin(), out.end(), "Remote game version: 1.0");
  ASSERT_NE(version, out.end());
  EXPECT_EQ(*(version + 1), "update: data/b.pak");
  for (const auto& entry : server.accessLog()) {
    EXPECT_EQ(entry.find("/chunks/"), std::string::npos) << entry;
  }
  EXPECT_TRUE(readFile(game / "data/b.pak") == release.files[1].content);
  EXPECT_TRUE(readFile(game / "d.bin") == release.files[3].content);
}

TEST(InstallE2E, TheFirstFailingFileEndsTheRun) {
  TempDir site;
  ReleaseSpec release = fiveFiles("1.0");
  writeRelease(site.path(), release);
  // The third file's digest does not match its chunks.
  editManifest(site.path(), "1.0", [&](std::string& json) {
    replaceAll(json, sha256Hex(release.files[2].content), sha256Hex("something else"));
  });
  NginxServer server(site.path(), e2ePort());
  Installation game;
  writeFile(game / "d.bin", "old d");

  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  auto out = lines(r.out);
  EXPECT_EQ(
      linesStartingWith(out, "update: "),
      (std::vector<std::string>{"update: a.txt", "update: data/b.pak", "update: data/deep/c.pak"}));
  EXPECT_TRUE(has(out, "Update failed: file data/deep/c.pak hash mismatch")) << r.out;
  EXPECT_TRUE(readFile(game / "a.txt") == release.files[0].content);
  EXPECT_TRUE(readFile(game / "data/b.pak") == release.files[1].content);
  EXPECT_FALSE(exists(game / "data/deep/c.pak"));
  EXPECT_TRUE(readFile(game / "d.bin") == "old d");
  EXPECT_FALSE(exists(game / "empty.dat"));
}

TEST(InstallE2E, UpperCaseDigestNeverMatches) {
  TempDir site;
  ReleaseSpec release;
  release.version = "1.0";
  release.chunkSize = 4;  // so the file's digest is not also a chunk's hash
  release.files = {{"data/a.pak", "payload"}};
  writeRelease(site.path(), release);
  std::string digest = sha256Hex("payload");
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  editManifest(site.path(), "1.0", [&](std::string& json) {
    replaceAll(json, "\"sha256\":\"" + digest + "\"", "\"sha256\":\"" + upper + "\"");
    replaceAll(json, "\"sha256\": \"" + digest + "\"", "\"sha256\": \"" + upper + "\"");
  });
  NginxServer server(site.path(), e2ePort());
  Installation game;
  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_TRUE(has(lines(r.out), "Update failed: file data/a.pak hash mismatch")) << r.out;
  EXPECT_EQ(partFiles(game.tmp() + "/vesk-updater/staging"), std::vector<std::string>{});
}

TEST(InstallE2E, ADamagedCacheEntryHealsOnTheNextRun) {
  TempDir site;
  ReleaseSpec release;
  release.version = "1.0";
  release.chunkSize = 4;
  release.files = {{"f.dat", "0123456789"}};
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());
  Installation game;
  ASSERT_EQ(game.runUpdater().exitStatus, 0);

  const std::string h = chunkHashes("0123456789", 4)[1];
  writeFile(game.tmp() + "/vesk-updater/cache/chunks/" + h.substr(0, 2) + "/" + h, "torn");
  writeFile(game / "f.dat", "stale");
  ProcessResult failed = game.runUpdater();
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_TRUE(has(lines(failed.out), "Update failed: file f.dat hash mismatch")) << failed.out;

  ProcessResult healed = game.runUpdater();
  EXPECT_EQ(healed.exitStatus, 0) << healed.out << healed.err;
  EXPECT_TRUE(readFile(game / "f.dat") == "0123456789");
}

TEST(InstallE2E, StagingOnAnotherFileSystemAndLeftoverStagingFiles) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  struct stat shm {
  }, here{};
  TempDir site;
  ::stat("/dev/shm", &shm);
  ::stat(site.path().c_str(), &here);
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";

  ReleaseSpec release = fiveFiles("1.0");
  writeRelease(site.path(), release);
  NginxServer server(site.path(), e2ePort());
  Installation game;
  char shm_tmp[] = "/dev/shm/vesk-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_tmp), nullptr);
  game.setTmp(shm_tmp);
  // A staging file of an interrupted run of another process: not this run's to touch.
  const std::string leftover = std::string(shm_tmp) + "/vesk-updater/staging/data/b.pak.1.part";
  writeFile(leftover, std::string(9000, 'z'));

  ProcessResult r = game.runUpdater();
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  for (const auto& f : release.files) EXPECT_TRUE(readFile(game / f.path) == f.content) << f.path;
  EXPECT_EQ(partFiles(std::string(shm_tmp) + "/vesk-updater/staging"),
            std::vector<std::string>{leftover});
  // The copies made in the game's folders were each renamed into place: none is left.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(game.root())) {
    EXPECT_FALSE(entry.path().string().ends_with(".vesk-tmp")) << entry.path();
  }
  std::filesystem::remove_all(shm_tmp);
}

}  // namespace
}  // namespace vesk::test
