#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "files/cross_device_move.h"
#include "net/chunk_url.h"
#include "plan/release_record.h"
#include "platform/part_path.h"
#include "publish/documents.h"
#include "release/records.h"
#include "support/capture_console.h"
#include "support/ed25519_signer.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/faulty_file_system.h"
#include "support/killer.h"
#include "support/memory_file_system.h"
#include "support/stop_only_ticker.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

using test::MemoryFolder;

// The name discovery gives the manifests here.
constexpr char kManifestName[] = "manifest-2.4.1.json";

// One run after discovery: a game folder, a working area of its own and a signer, on a
// file system in memory.
class UpdateFromManifest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(disk.mkdirAll(game.path(), 0755)); }

  test::MemoryFileSystem disk;
  const MemoryFolder game{"/games/vesk"};
  const MemoryFolder temp{"/tmp"};
  test::Ed25519Signer signer{9};
  test::CaptureConsole console;
  test::FakeClock clock;
  test::FakeHttpClient http{clock};
  RunContext ctx{Settings{"https://updates.test", "1.0.3", signer.publicKeyBase64(), 6, {}},
                 WorkingArea::under(temp.path()),
                 GameFolder::at(game.path()),
                 disk,
                 clock,
                 console,
                 http};

  Result<void> runWith(const std::string& manifest) {
    return updateFromManifest(ctx, manifest, signer.signatureFile(manifest), kManifestName);
  }

  // Every request for these chunks fails as one to a server whose name does not resolve.
  void unreachable(const std::vector<std::string>& hashes) {
    for (const std::string& h : hashes) {
      const std::string url = chunkURL(ctx.settings.baseURL, h);
      http.serve(url,
                 test::failureOnly(Error("GET " + url + ": Could not resolve host: updates.test")));
    }
  }

  // The same run on another game folder and working area, through fs.
  Result<void> runIn(FileSystem& fs, const std::string& gameDir, const WorkingArea& area,
                     const std::string& manifest) {
    RunContext other{ctx.settings, area, GameFolder::at(gameDir), fs, clock, console, http};
    return updateFromManifest(other, manifest, signer.signatureFile(manifest), kManifestName);
  }

  void writeFile(const std::string& path, const std::string& content) {
    ASSERT_TRUE(disk.put(path, content));
  }
  std::string readFile(const std::string& path) {
    auto content = disk.get(path);
    EXPECT_TRUE(content) << content.error().message();
    return content ? *content : std::string();
  }
  bool exists(const std::string& path) { return disk.exists(path); }
  // Every entry (file or folder) below root, relative to it.
  std::vector<std::string> tree(const std::string& root) { return disk.below(root); }
  // The names of the files below root, sorted; those ending in suffix when it is given.
  std::vector<std::string> filesBelow(const std::string& root, std::string_view suffix = {}) {
    std::vector<std::string> out;
    for (const std::string& rel : disk.below(root)) {
      auto info = disk.stat(joinPath({root, rel}));
      const std::string name = rel.substr(rel.find_last_of("/\\") + 1);
      if (info && !info->isDir && name.ends_with(suffix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file below the cache folder.
  std::vector<std::string> cacheFiles(const std::string& cacheDir) { return filesBelow(cacheDir); }
  // The temporary copies that moves across volumes leave below folder.
  std::vector<std::string> tempCopiesIn(const std::string& folder) {
    return filesBelow(folder, kCopySuffix);
  }
};

// A file entry whose chunks are the given hashes, each of one byte.
FileEntry fileEntry(const std::string& path, const std::string& content,
                    const std::vector<std::string>& chunks) {
  FileEntry f{path, static_cast<std::int64_t>(content.size()), sha256Hex(content), {}, {}};
  for (const std::string& c : chunks) f.chunks.push_back({c, 1});
  return f;
}

// A file entry whose chunks are content cut at the given lengths, with their real sizes.
FileEntry cutFile(const std::string& path, const std::string& content,
                  const std::vector<std::size_t>& lengths) {
  FileEntry f{path, static_cast<std::int64_t>(content.size()), sha256Hex(content), {}, {}};
  std::size_t at = 0;
  for (std::size_t n : lengths) {
    f.chunks.push_back({sha256Hex(content.substr(at, n)), static_cast<std::int64_t>(n)});
    at += n;
  }
  return f;
}

// The manifest of version 2.4.1 with these files, as the publisher writes it.
std::string manifestOf(std::vector<FileEntry> files) {
  Manifest m;
  m.appId = "vesk";
  m.version = "2.4.1";
  m.files = std::move(files);
  return publish::manifestJson(m);
}

// Manifests that the publisher never writes (paths it never makes, broken hashes) are
// written by hand, byte for byte: a file entry of them, and the manifest of such entries.
std::string fileJson(const std::string& path, const std::string& content,
                     const std::vector<std::string>& chunks) {
  std::string j = R"({"path":")" + path + R"(","size":)" + std::to_string(content.size()) +
                  R"(,"sha256":")" + sha256Hex(content) + R"(","chunks":[)";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) j += ",";
    j += R"({"sha256":")" + chunks[i] + R"(","size":1})";
  }
  return j + "]}";
}

std::string handWrittenManifest(const std::vector<std::string>& files) {
  std::string j = R"({"app_id":"vesk","version":"2.4.1","files":[)";
  for (std::size_t i = 0; i < files.size(); ++i) j += (i > 0 ? "," : "") + files[i];
  return j + "]}";
}

TEST_F(UpdateFromManifest, CurrentInstallationIsUpToDateAndGetsItsWorkingFolders) {
  writeFile(game / "data/a.pak", "alpha");
  writeFile(game / "b.dat", "beta");
  auto r = runWith(manifestOf(
      {fileEntry("data/a.pak", "alpha", {std::string(64, 'a')}), fileEntry("b.dat", "beta", {})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"Remote game version: 2.4.1",
                                                       "Already up to date (game data)."}));
  EXPECT_TRUE(exists(ctx.area.cacheDir));
  EXPECT_TRUE(exists(ctx.area.stageDir));
  EXPECT_EQ(tree(ctx.area.cacheDir), std::vector<std::string>{});
}

TEST_F(UpdateFromManifest, BadSignatureCreatesNothing) {
  const std::string manifest = manifestOf({fileEntry("a.dat", "x", {})});
  auto r = updateFromManifest(ctx, manifest, test::Ed25519Signer(10).signatureFile(manifest),
                              kManifestName);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "manifest signature invalid");
  EXPECT_TRUE(console.lines().empty());
  EXPECT_FALSE(exists(ctx.area.tempRoot));
}

TEST_F(UpdateFromManifest, PathOutsideTheGameFolderIsRefusedBeforeAnythingIsCreated) {
  for (const char* path : {"../x", "a/../../x", "/abs", "C:\\\\x", "\\\\\\\\host\\\\share"}) {
    SCOPED_TRACE(path);
    auto r = runWith(handWrittenManifest({fileJson("ok.dat", "ok", {std::string(64, 'a')}),
                                          fileJson(path, "evil", {std::string(64, 'b')})}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(
        "manifest file path reaches outside the installation folder: "))
        << r.error().message();
    EXPECT_FALSE(exists(ctx.area.tempRoot));
    EXPECT_EQ(tree(game.path()), std::vector<std::string>{});
  }
}

// Another user who made the working area a link first would have the cache and the staging
// files written wherever the link points.
TEST_F(UpdateFromManifest, LinkedWorkingAreaIsRefusedBeforeAnythingIsWritten) {
  const MemoryFolder elsewhere{"/home/other"};
  ASSERT_TRUE(disk.mkdirAll(elsewhere.path(), 0755));
  ASSERT_TRUE(disk.symlink(elsewhere.path(), ctx.area.tempRoot));
  auto r = runWith(manifestOf({fileEntry("a.dat", "a", {std::string(64, 'a')})}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "working area " + ctx.area.tempRoot + ": is a symbolic link");
  EXPECT_EQ(tree(elsewhere.path()), std::vector<std::string>{});
  EXPECT_EQ(tree(game.path()), std::vector<std::string>{});
}

TEST_F(UpdateFromManifest, PathsStayingInsideAreAccepted) {
  writeFile(game / "a/placeholder", "");
  writeFile(game / "b", "b");
  writeFile(game / "_self/x", "x");
  auto r =
      runWith(handWrittenManifest({fileJson("a/../b", "b", {}), fileJson("./_self/x", "x", {})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines().back(), "Already up to date (game data).");
}

TEST_F(UpdateFromManifest, CountsMissingChunksOfChangedFilesOnce) {
  const std::string shared(64, '1'), cached(64, '2'), own(64, '3'), ofCurrent(64, '4');
  writeFile(game / "current.dat", "current");
  writeFile(ChunkCache::pathIn(ctx.area.cacheDir, cached), "");
  auto ticker = std::make_shared<test::StopOnlyTicker>();
  ctx.newProgressTicker = [ticker] { return ticker; };
  // The server cannot be reached, so the prefetch fails; the count comes before it.
  unreachable({shared, own});
  auto r = runWith(manifestOf({
      fileEntry("one.dat", "one", {shared, cached}),
      fileEntry("current.dat", "current", {ofCurrent}),
      fileEntry("two.dat", "two", {own, shared}),
  }));
  ASSERT_FALSE(r);
  auto lines = console.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
            (std::vector<std::string>{"Remote game version: 2.4.1", "Prefetch chunks: 2"}));
}

TEST_F(UpdateFromManifest, NoPrefetchLineWhenEveryChunkIsCached) {
  const std::string cached = sha256Hex("one");
  writeFile(ChunkCache::pathIn(ctx.area.cacheDir, cached), "one");
  auto r = runWith(manifestOf({fileEntry("one.dat", "one", {cached})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"Remote game version: 2.4.1", "update: one.dat"}));
  EXPECT_EQ(readFile(game / "one.dat"), "one");
}

// The installed copy holds all but the last chunk: those are reused, the last one is to be
// downloaded, and the server cannot be reached. The failed run keeps what it stored.
TEST_F(UpdateFromManifest, ReusedChunksAreCountedBeforeThePrefetchAndKeptWhenTheRunFails) {
  writeFile(game / "one.dat", "AAAABBBBcccc");
  auto ticker = std::make_shared<test::StopOnlyTicker>();
  ctx.newProgressTicker = [ticker] { return ticker; };
  unreachable({sha256Hex("CCCC")});
  auto r = runWith(manifestOf({cutFile("one.dat", "AAAABBBBCCCC", {4, 4, 4})}));
  ASSERT_FALSE(r);
  auto lines = console.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 3),
      (std::vector<std::string>{"Remote game version: 2.4.1",
                                "Reused chunks from installed files: 2", "Prefetch chunks: 1"}));
  EXPECT_EQ(cacheFiles(ctx.area.cacheDir),
            (std::vector<std::string>{std::min(sha256Hex("AAAA"), sha256Hex("BBBB")),
                                      std::max(sha256Hex("AAAA"), sha256Hex("BBBB"))}));
  EXPECT_EQ(readFile(game / "one.dat"), "AAAABBBBcccc");
}

// Everything is found in the installed copies: no prefetch, no server. After the run the
// cache keeps none of the installed chunks, nor unused ones, nor day-old ".part" files.
TEST_F(UpdateFromManifest, EverythingReusedNeedsNoServerAndTheCacheIsTrimmedAfterwards) {
  writeFile(game / "one.dat", "AAAABBBBcccc");
  const std::string stale = ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("old release"));
  const std::string oldPart = stale + ".99.part";
  const std::string youngPart = ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("x")) + ".98.part";
  for (const auto& p : {stale, oldPart, youngPart}) writeFile(p, "x");
  const FileTime dayAndMore = clock.now() - std::chrono::hours(25);
  ASSERT_TRUE(disk.setTimes(oldPart, dayAndMore, dayAndMore));
  ASSERT_TRUE(disk.setTimes(youngPart, clock.now(), clock.now()));

  auto r = runWith(manifestOf({cutFile("one.dat", "AAAABBBB", {4, 4})}));
  EXPECT_EQ(http.requestCount(), 0u);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"Remote game version: 2.4.1",
                                      "Reused chunks from installed files: 2", "update: one.dat"}));
  EXPECT_EQ(readFile(game / "one.dat"), "AAAABBBB");
  EXPECT_EQ(cacheFiles(ctx.area.cacheDir), std::vector<std::string>{sha256Hex("x") + ".98.part"});
}

TEST_F(UpdateFromManifest, AnUpToDateRunTrimsTheCacheToo) {
  writeFile(game / "a.dat", "alpha");
  writeFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("alpha")), "alpha");
  writeFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("old")), "old");
  auto r = runWith(manifestOf({cutFile("a.dat", "alpha", {5})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines().back(), "Already up to date (game data).");
  EXPECT_EQ(cacheFiles(ctx.area.cacheDir), std::vector<std::string>{});
}

// Another updater of this user, for another game folder, shares the cache: while it holds
// the cache lock (shared for its whole run, or exclusive while it trims) a successful run
// removes nothing from the cache, since the other may have planned with any chunk; it still
// prints what it always prints and succeeds. Alone, it trims.
TEST_F(UpdateFromManifest, TrimsOnlyWhenNoOtherRunUsesTheCache) {
  struct Case {
    const char* other;
    std::optional<LockMode> held;
    bool trimmed;
    std::chrono::microseconds waited;
  };
  const Case cases[] = {
      {"a run", LockMode::kShared, false, std::chrono::microseconds(0)},
      {"a trim", LockMode::kExclusive, false, std::chrono::seconds(5)},
      {"nobody", std::nullopt, true, std::chrono::microseconds(0)},
  };
  ASSERT_TRUE(disk.makePrivateDir(ctx.area.tempRoot));
  const std::string installed = ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("alpha"));
  const std::string stale = ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("old release"));
  std::vector<std::string> untouched{sha256Hex("alpha"), sha256Hex("old release")};
  std::sort(untouched.begin(), untouched.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("cache lock held by ") + c.other);
    disk.removeAll(game / "a.dat");
    writeFile(installed, "alpha");
    writeFile(stale, "old");
    // The other updater's lock, taken through the same file system as another process's.
    std::optional<FileLock> holder;
    if (c.held) {
      auto held = disk.tryLock(ctx.area.tempRoot + "/cache.lock", *c.held);
      ASSERT_TRUE(held && held->has_value());
      holder = std::move(**held);
    }
    const std::size_t printed = console.lines().size();
    const auto slept = clock.totalSlept();

    auto r = runWith(manifestOf({cutFile("a.dat", "alpha", {5})}));
    ASSERT_TRUE(r) << r.error().message();
    const auto lines = console.lines();
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(printed), lines.end()),
        (std::vector<std::string>{"Remote game version: 2.4.1", "update: a.dat"}));
    EXPECT_EQ(readFile(game / "a.dat"), "alpha");
    EXPECT_EQ(clock.totalSlept() - slept, c.waited);
    EXPECT_EQ(cacheFiles(ctx.area.cacheDir), c.trimmed ? std::vector<std::string>{} : untouched);
  }
}

TEST_F(UpdateFromManifest, AnUpToDateRunRemovesTheCopiesThatKilledMovesLeft) {
  writeFile(game / "data/a.pak", "alpha");
  const std::string leftover = game / "data/a.pak.0123456789abcdef.vesk-tmp";
  writeFile(leftover, "the first part of a");
  auto r = runWith(manifestOf({fileEntry("data/a.pak", "alpha", {std::string(64, 'a')})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"Remote game version: 2.4.1",
                                                       "Already up to date (game data)."}));
  EXPECT_FALSE(exists(leftover));
  EXPECT_EQ(readFile(game / "data/a.pak"), "alpha");
}

// Staging on another volume than the game folder: data/a.pak goes into place by copying,
// and the process is killed in the middle of that copy. Its temporary copy stays beside
// data/a.pak; the next run removes it and completes.
TEST_F(UpdateFromManifest, TheRunAfterOneKilledWhileCopyingAcrossVolumesLeavesNoCopy) {
  std::string fresh;
  for (int i = 0; fresh.size() < 100'000; ++i) fresh += "line " + std::to_string(i) + "\n";
  const std::size_t half = fresh.size() / 2;
  const std::string manifest =
      manifestOf({cutFile("data/a.pak", fresh, {half, fresh.size() - half})});
  // Every chunk cached, so no server is needed; renames out of staging fail as between volumes.
  auto prepare = [&](const std::string& gameDir, const WorkingArea& area,
                     test::FaultyFileSystem& fs) {
    writeFile(gameDir + "/data/a.pak", "old a");
    for (const std::string& c : {fresh.substr(0, half), fresh.substr(half)})
      writeFile(ChunkCache::pathIn(area.cacheDir, sha256Hex(c)), c);
    const std::string staged =
        uniquePartPath(joinPath({area.stageDir, manifestToNative("data/a.pak")}));
    fs.inject(test::FsOp::kRename, staged, test::posixFault(EXDEV),
              test::FaultyFileSystem::kAlways);
  };
  const WorkingArea area = WorkingArea::under(temp.path());

  // Where to kill: at the second write into the temporary copy, counted on a run that
  // completes in a folder of its own.
  long killAt = -1;
  {
    const MemoryFolder otherGame{"/games/other"}, otherTemp{"/tmp/other"};
    const WorkingArea otherArea = WorkingArea::under(otherTemp.path());
    test::FaultyFileSystem fs(disk);
    prepare(otherGame.path(), otherArea, fs);
    auto r = runIn(fs, otherGame.path(), otherArea, manifest);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(readFile(otherGame / "data/a.pak"), fresh);
    const auto calls = fs.calls();
    for (std::size_t i = 0; i < calls.size() && killAt < 0; ++i) {
      if (calls[i].op == test::FsOp::kCreate && calls[i].path.ends_with(kCopySuffix))
        killAt = static_cast<long>(i) + 2;
    }
    ASSERT_GE(killAt, 0) << "data/a.pak was not copied into place";
  }
  {
    test::FaultyFileSystem fs(disk);
    test::Killer killer(fs, killAt);
    prepare(game.path(), area, fs);
    ASSERT_FALSE(runIn(fs, game.path(), area, manifest));
    ASSERT_TRUE(killer.killed());
  }
  ASSERT_EQ(tempCopiesIn(game / "data").size(), 1u) << "the kill missed the copy";
  EXPECT_EQ(readFile(game / "data/a.pak"), "old a");

  test::FaultyFileSystem fs(disk);
  prepare(game.path(), area, fs);
  auto r = runIn(fs, game.path(), area, manifest);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(game / "data/a.pak"), fresh);
  EXPECT_EQ(tempCopiesIn(game.path()), std::vector<std::string>{});
}

TEST_F(UpdateFromManifest, ShortChunkHashStopsTheRunBeforePrefetch) {
  auto r =
      runWith(handWrittenManifest({fileJson("data/a.pak", "new", {std::string(64, '1'), "f"})}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "manifest file data/a.pak: chunk hash \"f\" is shorter than 2 characters");
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Remote game version: 2.4.1"});
}

// The release record: a run that completes records its release, and a later run refuses one
// made before it, before it makes or fetches anything.
class ReleaseRecordRun : public UpdateFromManifest {
 protected:
  std::string recordPath() const { return game / kReleaseRecordName; }

  // A manifest of version made at createdAt, with these files.
  static std::string manifestAt(const std::string& createdAt, const std::string& version,
                                std::vector<FileEntry> files) {
    Manifest m;
    m.appId = "vesk";
    m.version = version;
    m.createdAt = createdAt;
    m.files = std::move(files);
    return publish::manifestJson(m);
  }

  void recordVersion2() {
    ASSERT_TRUE(writeReleaseRecord(disk, recordPath(),
                                   {"2026-12-31T12:00:00Z", "2.0", "manifest-2.0.json"}));
  }
};

TEST_F(ReleaseRecordRun, AnOlderOrUntimedReleaseIsRefusedBeforeAnythingIsMadeOrFetched) {
  struct Case {
    const char* createdAt;
    const char* error;
  };
  const Case cases[] = {
      {"2026-12-31T11:00:00Z",
       "refusing to go back to an older release: manifest-2.4.1.json (version 1.0, created "
       "2026-12-31T11:00:00Z) is older than version 2.0 (manifest-2.0.json, created "
       "2026-12-31T12:00:00Z), which this game folder was last updated to"},
      {"",
       "refusing a release without a valid creation time: manifest-2.4.1.json (version 1.0) "
       "has no created_at, and this game folder was last updated to version 2.0 "
       "(manifest-2.0.json, created 2026-12-31T12:00:00Z)"},
      {"31/12/2026",
       "refusing a release without a valid creation time: manifest-2.4.1.json "
       "(version 1.0) has created_at \"31/12/2026\", which is not an RFC 3339 "
       "time, and this game folder was last updated to version 2.0 "
       "(manifest-2.0.json, created 2026-12-31T12:00:00Z)"},
  };
  writeFile(game / "a.dat", "version 2");
  recordVersion2();
  const std::string recorded = readFile(recordPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.createdAt);
    const std::size_t printed = console.lines().size();
    // Its chunk is nowhere: planning it would print a prefetch and fetch it.
    auto r = runWith(manifestAt(c.createdAt, "1.0", {cutFile("a.dat", "version 1", {9})}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(console.lines().size(), printed + 1);
    EXPECT_EQ(console.lines().back(), "Remote game version: 1.0");
    EXPECT_FALSE(exists(ctx.area.tempRoot));
    EXPECT_EQ(readFile(game / "a.dat"), "version 2");
    EXPECT_EQ(readFile(recordPath()), recorded);
  }
}

// Up to date or installed, a completed run records its release; a release without a time
// leaves no record; a failed run leaves the record as it was; the same time again passes.
TEST_F(ReleaseRecordRun, OnlyACompletedRunRecordsItsRelease) {
  struct Case {
    const char* name;
    const char* createdAt;
    const char* installed;  // a.dat before the run
    bool chunkCached;       // otherwise the run fails at its download
    std::optional<ReleaseRecord> want;
  };
  const ReleaseRecord v2{"2026-12-31T12:00:00Z", "2.0", "manifest-2.0.json"};
  const ReleaseRecord v3{"2026-12-31T13:00:00Z", "3.0", kManifestName};
  const ReleaseRecord v2again{"2026-12-31T12:00:00Z", "3.0", kManifestName};
  const Case cases[] = {
      {"up to date", "2026-12-31T13:00:00Z", "version 3", false, v3},
      {"installed", "2026-12-31T13:00:00Z", "version 2", true, v3},
      {"the same time again", "2026-12-31T12:00:00Z", "version 2", true, v2again},
      {"failed", "2026-12-31T13:00:00Z", "version 2", false, v2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(game / "a.dat", c.installed);
    recordVersion2();
    disk.removeAll(ctx.area.tempRoot);
    if (c.chunkCached)
      writeFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex("version 3")), "version 3");
    else
      unreachable({sha256Hex("version 3")});
    auto ticker = std::make_shared<test::StopOnlyTicker>();
    ctx.newProgressTicker = [ticker] { return ticker; };
    auto r = runWith(manifestAt(c.createdAt, "3.0", {cutFile("a.dat", "version 3", {9})}));
    EXPECT_EQ(r.has_value(), c.want != v2);
    auto back = readReleaseRecord(disk, recordPath());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.want);
  }
  // A release without a time leaves none where there was none.
  disk.removeAll(recordPath());
  writeFile(game / "a.dat", "version 3");
  ASSERT_TRUE(runWith(manifestAt("", "3.0", {cutFile("a.dat", "version 3", {9})})));
  EXPECT_FALSE(exists(recordPath()));
}

TEST_F(ReleaseRecordRun, AnUnreadableRecordIsReportedAndCountsAsNone) {
  writeFile(game / "a.dat", "version 1");
  writeFile(recordPath(), "\x01\x02 not a record");
  auto r = runWith(manifestAt("2026-01-01T00:00:00Z", "1.0", {cutFile("a.dat", "version 1", {9})}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"Remote game version: 1.0",
                                      "Ignoring the unreadable release record: release record " +
                                          recordPath() + ": not a release record",
                                      "Already up to date (game data)."}));
  auto back = readReleaseRecord(disk, recordPath());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, (ReleaseRecord{"2026-01-01T00:00:00Z", "1.0", kManifestName}));
}

// A run killed at any operation never records its release unless every file is installed,
// and leaves the record whole: the old one or the new one.
TEST_F(ReleaseRecordRun, AKilledRunNeverRecordsItsRelease) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"data/a.pak", "new a, in two chunks"}, {"b.dat", "new b"}};
  std::vector<FileEntry> entries;
  for (const auto& [path, content] : files) {
    entries.push_back(cutFile(path, content, {4, content.size() - 4}));
  }
  const std::string manifest = manifestAt("2026-12-31T13:00:00Z", "3.0", entries);
  const ReleaseRecord old{"2026-12-31T12:00:00Z", "2.0", "manifest-2.0.json"};
  const ReleaseRecord fresh{"2026-12-31T13:00:00Z", "3.0", kManifestName};

  // A fresh world: the old files, the old record, every chunk cached.
  auto world = [&] {
    disk.removeAll(ctx.area.tempRoot);
    for (const auto& [path, content] : files) {
      writeFile(game / path, "old");
      writeFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex(content.substr(0, 4))),
                content.substr(0, 4));
      writeFile(ChunkCache::pathIn(ctx.area.cacheDir, sha256Hex(content.substr(4))),
                content.substr(4));
    }
    ASSERT_TRUE(writeReleaseRecord(disk, recordPath(), old));
  };
  auto runOn = [&](FileSystem& fs) { return runIn(fs, game.path(), ctx.area, manifest); };

  world();
  long total = 0;
  {
    test::FaultyFileSystem fs(disk);
    test::Killer never(fs, 1L << 40);
    ASSERT_TRUE(runOn(fs));
    total = never.seen();
  }
  ASSERT_GE(total, 20);
  long recorded = 0;
  for (long n = 0; n < total; ++n) {
    SCOPED_TRACE("killed after operation " + std::to_string(n));
    world();
    test::FaultyFileSystem fs(disk);
    test::Killer killer(fs, n);
    (void)runOn(fs);
    auto back = readReleaseRecord(disk, recordPath());
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_TRUE(*back == old || *back == fresh);
    if (*back == fresh) {
      ++recorded;
      for (const auto& [path, content] : files) EXPECT_EQ(readFile(game / path), content);
    }
    if (HasFailure()) return;
  }
  // The kills reached past the record too (the trim after it).
  EXPECT_GT(recorded, 0);
}

}  // namespace
}  // namespace vesk
