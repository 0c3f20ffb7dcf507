#include "publish/release.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "common/sha256.h"
#include "platform/file_system.h"
#include "release/authenticate.h"
#include "release/chunking_info.h"
#include "release/decode.h"
#include "support/fake_clock.h"
#include "support/release_key.h"
#include "support/temp_dir.h"
#include "unit/publish/publish_fixture.h"

namespace vesk::publish {
namespace {

using test::readFile;
using test::writeFile;

const ChunkSizes kSmall{4096, 16384, 65536};

// A small game: nested folders, an empty file, one file of many chunks.
void makeGame(const test::TempDir& dir) {
  writeFile(dir / "src/readme.txt", "hello\n");
  writeFile(dir / "src/data/maps/big.pak", test::randomBytes(400'000, 5));
  writeFile(dir / "src/data/empty.cfg", "");
  writeFile(dir / "src/_self/vesk-updater.exe", "MZ updater");
}

Result<ReleaseSummary> publish(const test::TempDir& dir, const std::string& root,
                               const std::string& version, bool fallback = false) {
  test::FakeClock clock;
  auto o = test::releaseOptions(dir / "src", root, version);
  o.chunkSizes = kSmall;
  o.fallback = fallback;
  return publishRelease(osFileSystem(), clock, o, nullptr);
}

TEST(Release, ManifestDescribesTheFolderAndItsChunks) {
  test::TempDir dir;
  makeGame(dir);
  auto s = publish(dir, dir / "root", "1.0");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->files, 4u);
  EXPECT_EQ(s->newChunks, s->chunks);

  // The updater accepts the manifest: its signature checks out and it decodes.
  auto m = authenticateManifest(readFile(dir / "root/manifest-1.0.json"),
                                readFile(dir / "root/manifest-1.0.sig"), test::kTestReleasePubKey);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version, "1.0");
  EXPECT_EQ(m->createdAt, "2026-01-02T03:04:05Z");
  EXPECT_FALSE(m->self);
  std::vector<std::string> paths;
  for (const auto& f : m->files) {
    SCOPED_TRACE(f.path);
    paths.push_back(f.path);
    // Each file is its chunks, in order, and every chunk lies under its own hash.
    const std::string content = readFile(dir / ("src/" + f.path));
    EXPECT_EQ(f.sha256, sha256Hex(content));
    EXPECT_EQ(f.size, static_cast<std::int64_t>(content.size()));
    std::string joined;
    for (const auto& c : f.chunks) {
      std::string bytes = readFile(dir / ("root/chunks/" + c.sha256.substr(0, 2) + "/" + c.sha256));
      EXPECT_EQ(sha256Hex(bytes), c.sha256);
      EXPECT_EQ(c.size, static_cast<std::int64_t>(bytes.size()));
      joined += bytes;
    }
    EXPECT_EQ(joined, content);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"_self/vesk-updater.exe", "data/empty.cfg",
                                             "data/maps/big.pak", "readme.txt"}));
  EXPECT_GT(m->files[2].chunks.size(), 5u);
  EXPECT_TRUE(m->files[1].chunks.empty());

  // The manifest names the chunker and its sizes, and cutting the file again with what it
  // names gives the file's chunks: what an updater relies on to find them in installed files.
  EXPECT_EQ(m->chunking, (ChunkingInfo{"gear-v1", 4096, 16384, 65536}));
  auto sizes = chunkSizesOf(m->chunking);
  ASSERT_TRUE(sizes);
  auto big = osFileSystem().openRead(dir / "src/data/maps/big.pak");
  ASSERT_TRUE(big);
  std::vector<Chunk> recut;
  ASSERT_TRUE(chunkFile(**big, *sizes, [&](std::span<const std::uint8_t> piece) -> Result<void> {
    Sha256 digest;
    digest.update(piece);
    recut.push_back({digest.finishHex(), static_cast<std::int64_t>(piece.size())});
    return {};
  }));
  ASSERT_EQ(recut.size(), m->files[2].chunks.size());
  for (std::size_t i = 0; i < recut.size(); ++i) {
    EXPECT_EQ(recut[i].sha256, m->files[2].chunks[i].sha256) << i;
  }
  // Nothing temporary is left behind: every chunk file is named by its hash alone, and the
  // root holds only what the server serves.
  for (const auto& name : test::chunkFiles(dir / "root")) {
    EXPECT_EQ(name.find('.'), std::string::npos) << name;
  }
  std::set<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(dir / "root")) {
    top.insert(e.path().filename().string());
  }
  EXPECT_EQ(top, (std::set<std::string>{"chunks", "index.json", "manifest-1.0.json",
                                        "manifest-1.0.sig"}));
}

TEST(Release, SameInputsGiveIdenticalReleases) {
  test::TempDir dir;
  makeGame(dir);
  // Compressible files, one used twice, so the release has gzip copies too.
  writeFile(dir / "src/data/text.cfg", test::compressibleBytes(300'000, 3));
  writeFile(dir / "src/data/text2.cfg", test::compressibleBytes(300'000, 3));
  // However many threads compress and write, the output is the same.
  test::FakeClock clock;
  for (auto [root, workers] : {std::pair{"a", 1u}, std::pair{"b", 3u}}) {
    auto o = test::releaseOptions(dir / "src", dir / root, "7");
    o.chunkSizes = kSmall;
    o.workers = workers;
    ASSERT_TRUE(publishRelease(osFileSystem(), clock, o, nullptr));
  }
  for (const char* name : {"manifest-7.json", "manifest-7.sig", "index.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(dir / (std::string("a/") + name)),
              readFile(dir / (std::string("b/") + name)));
  }
  const auto files = test::chunkFiles(dir / "a");
  EXPECT_EQ(files, test::chunkFiles(dir / "b"));
  EXPECT_FALSE(files.empty());
  EXPECT_TRUE(std::ranges::any_of(files, [](const std::string& n) { return n.ends_with(".gz"); }));
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(dir / ("a/chunks/" + name)), readFile(dir / ("b/chunks/" + name)));
  }
}

TEST(Release, RefusesToReplaceAPublishedRelease) {
  test::TempDir dir;
  makeGame(dir);
  ASSERT_TRUE(publish(dir, dir / "root", "1"));
  const std::string manifest = readFile(dir / "root/manifest-1.json");
  const std::string index = readFile(dir / "root/index.json");

  writeFile(dir / "src/readme.txt", "changed\n");
  auto again = publish(dir, dir / "root", "1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "release 1 already exists: " + (dir / "root/manifest-1.json") +
                                         " (a published release is never replaced)");
  EXPECT_EQ(readFile(dir / "root/manifest-1.json"), manifest);
  EXPECT_EQ(readFile(dir / "root/index.json"), index);
}

TEST(Release, IndexListsEveryReleaseAndNamesTheLatest) {
  test::TempDir dir;
  makeGame(dir);
  ASSERT_TRUE(publish(dir, dir / "root", "1", /*fallback=*/true));
  writeFile(dir / "src/readme.txt", "version two\n");
  auto two = publish(dir, dir / "root", "2", /*fallback=*/true);
  ASSERT_TRUE(two);
  // Only the changed file's chunk is new.
  EXPECT_EQ(two->newChunks, 1u);

  auto index = decodeIndex(readFile(dir / "root/index.json"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->latest, "2");
  ASSERT_EQ(index->releases.size(), 2u);
  EXPECT_EQ(index->releases[0].manifest, "manifest-1.json");
  EXPECT_EQ(index->releases[1].version, "2");
  EXPECT_EQ(index->releases[1].createdAt, "2026-01-02T03:04:05Z");
  // The fallback pair follows the newest release.
  EXPECT_EQ(readFile(dir / "root/manifest.json"), readFile(dir / "root/manifest-2.json"));
  EXPECT_EQ(readFile(dir / "root/manifest.sig"), readFile(dir / "root/manifest-2.sig"));
}

TEST(Release, UnreadableIndexIsNotReplaced) {
  test::TempDir dir;
  makeGame(dir);
  writeFile(dir / "root/index.json", "{\"latest\": 3}");
  auto s = publish(dir, dir / "root", "4");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind(dir / "root/index.json: ", 0), 0u) << s.error().message();
  EXPECT_EQ(readFile(dir / "root/index.json"), "{\"latest\": 3}");
  EXPECT_FALSE(test::exists(dir / "root/manifest-4.json"));
}

TEST(Release, SelfDescribesTheUpdatersFile) {
  test::TempDir dir;
  makeGame(dir);
  test::FakeClock clock;
  auto o = test::releaseOptions(dir / "src", dir / "root", "1");
  o.selfPath = "_self/vesk-updater.exe";
  o.selfVersion = "1.0.3";
  ASSERT_TRUE(publishRelease(osFileSystem(), clock, o, nullptr));
  auto m = decodeManifest(readFile(dir / "root/manifest-1.json"));
  ASSERT_TRUE(m && m->self);
  EXPECT_EQ(m->self->path, "_self/vesk-updater.exe");
  EXPECT_EQ(m->self->version, "1.0.3");
  EXPECT_EQ(m->self->sha256, sha256Hex("MZ updater"));
  EXPECT_EQ(m->self->size, 10);

  o.version = "2";
  o.selfPath = "_self/missing.exe";
  auto missing = publishRelease(osFileSystem(), clock, o, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "self: no file _self/missing.exe in " + (dir / "src"));
}

// The updater a release carries is cut and stored like a game file and described by "self"
// with its chunks; it is no entry of the file list.
TEST(Release, CarriesTheUpdaterInChunks) {
  test::TempDir dir;
  makeGame(dir);
  const std::string exe = test::randomBytes(150'000, 9);
  writeFile(dir / "build/vesk-updater", exe);
  test::FakeClock clock;
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string want;
  };
  const Case cases[] = {
      {"by the executable's name", std::nullopt, "vesk-updater"},
      {"by the path given", "bin/Updater.exe", "bin/Updater.exe"},
  };
  int version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = test::releaseOptions(dir / "src", dir / "root", std::to_string(version));
    o.chunkSizes = kSmall;
    o.updaterExe = dir / "build/vesk-updater";
    o.updaterVersion = "1.0.4";
    o.updaterPath = c.path;
    auto s = publishRelease(osFileSystem(), clock, o, nullptr);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->files, 4u);
    auto m = decodeManifest(readFile(dir / "root/manifest-" + std::to_string(version++) + ".json"));
    ASSERT_TRUE(m && m->self);
    EXPECT_EQ(m->self->path, c.want);
    EXPECT_EQ(m->self->version, "1.0.4");
    EXPECT_EQ(m->self->sha256, sha256Hex(exe));
    EXPECT_EQ(m->self->size, 150'000);
    ASSERT_GT(m->self->chunks.size(), 2u);
    std::string joined;
    for (const Chunk& ch : m->self->chunks) {
      joined += readFile(dir / "root/chunks/" + ch.sha256.substr(0, 2) + "/" + ch.sha256);
    }
    EXPECT_TRUE(joined == exe);
    EXPECT_FALSE(std::ranges::any_of(m->files, [&](const FileEntry& f) { return f.path == c.want; }));
  }
}

TEST(Release, RefusesUpdaterOptionsThatDoNotFit) {
  test::TempDir dir;
  makeGame(dir);
  writeFile(dir / "vesk-updater", "MZ new updater");
  test::FakeClock clock;
  struct Case {
    const char* name;
    std::function<void(ReleaseOptions&)> set;
    std::string error;
  };
  const std::string exe = dir / "vesk-updater";
  const Case cases[] = {
      {"no version", [&](ReleaseOptions& o) { o.updaterExe = exe; },
       "--updater needs --updater-version"},
      {"a version without the executable", [](ReleaseOptions& o) { o.updaterVersion = "2"; },
       "--updater-path and --updater-version describe --updater, which is not given"},
      {"with --self too",
       [&](ReleaseOptions& o) {
         o.updaterExe = exe;
         o.updaterVersion = "2";
         o.selfPath = "_self/vesk-updater.exe";
       },
       "--self and --updater both describe the updater; give one"},
      {"a path above the game folder",
       [&](ReleaseOptions& o) {
         o.updaterExe = exe;
         o.updaterVersion = "2";
         o.updaterPath = "../vesk-updater";
       },
       "updater path ../vesk-updater is not a path inside the game folder"},
      {"an absolute path",
       [&](ReleaseOptions& o) {
         o.updaterExe = exe;
         o.updaterVersion = "2";
         o.updaterPath = "/usr/bin/vesk-updater";
       },
       "updater path /usr/bin/vesk-updater is not a path inside the game folder"},
      {"a missing executable",
       [&](ReleaseOptions& o) {
         o.updaterExe = dir / "nowhere";
         o.updaterVersion = "2";
       },
       "updater " + (dir / "nowhere") + ": open " + (dir / "nowhere") +
           ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = test::releaseOptions(dir / "src", dir / "root", "1");
    c.set(o);
    auto s = publishRelease(osFileSystem(), clock, o, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_FALSE(test::exists(dir / "root/manifest-1.json"));
  }
}

TEST(Release, TimeDefaultsToTheClockInUtc) {
  test::TempDir dir;
  makeGame(dir);
  test::FakeClock clock;  // starts at 2023-11-14T22:13:20Z
  auto o = test::releaseOptions(dir / "src", dir / "root", "1");
  o.createdAt.reset();
  ASSERT_TRUE(publishRelease(osFileSystem(), clock, o, nullptr));
  auto m = decodeManifest(readFile(dir / "root/manifest-1.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->createdAt, "2023-11-14T22:13:20Z");
}

// The version text becomes a file name and part of the updater's URLs.
TEST(Release, RefusesVersionsThatWouldEscapeOrBreakTheirName) {
  const char* bad[] = {"", "../x", "..", "a/b", "a\\b", "1\n", "1\x7f", "1 0", "1#2", "1?x", "%2e"};
  for (const char* v : bad) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(checkVersion(v));
  }
  for (const char* v : {"1.0.3", "2024-01-01_rc1", "v2+build.7", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(checkVersion(v));
  }
  test::TempDir dir;
  makeGame(dir);
  auto s = publish(dir, dir / "root", "../../escape");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "version \"../../escape\" must not contain \"..\"");
  EXPECT_FALSE(test::exists(dir / "root"));
}

TEST(Release, ChecksTheCreationTime) {
  for (const char* t :
       {"2026-01-02T03:04:05Z", "2026-01-02t03:04:05.123+01:30", "1999-12-31T23:59:60-08:00"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(checkTimestamp(t));
  }
  for (const char* t : {"", "2026-01-02", "2026-01-02 03:04:05Z", "2026-13-02T03:04:05Z",
                        "2026-01-02T03:04:05", "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05+0100",
                        "2026-01-02T03:04:05Zjunk", "2026-02-30T03:04:05Z"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(checkTimestamp(t));
  }
}

TEST(Release, SourceFolderRules) {
  test::TempDir dir;
  makeGame(dir);
  // A link is not followed and not published.
  ASSERT_EQ(::symlink("readme.txt", (dir / "src/link.txt").c_str()), 0);
  auto s = publish(dir, dir / "root", "1");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->skipped, std::vector<std::string>{"link.txt"});
  EXPECT_EQ(s->files, 4u);

  // The release root must not lie inside the folder it publishes.
  auto inside = publish(dir, dir / "src/out", "2");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(), "release root " + (dir / "src/out") +
                                          " lies inside the source folder " + (dir / "src"));

  // The updater takes "\" for a separator, so such a name would be installed elsewhere.
  writeFile(dir / "src/data\\x.pak", "x");
  auto slash = publish(dir, dir / "root", "3");
  ASSERT_FALSE(slash);
  EXPECT_EQ(slash.error().message(), "file name holds a back-slash: data\\x.pak");
}

}  // namespace
}  // namespace vesk::publish
