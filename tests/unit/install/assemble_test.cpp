#include "install/assemble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "common/bytes.h"
#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "install/staging_line.h"
#include "platform/part_path.h"
#include "support/fake_clock.h"
#include "support/fault_server.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/test_tls.h"
#include "transfer/chunk_cache.h"
#include "support/files_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::FaultyFileSystem;
using test::FsOp;

// A folder of the in-memory file system.
struct MemoryDir {
  std::string at;
  const std::string& path() const { return at; }
  std::string operator/(std::string_view rel) const { return joinPath({at, rel}); }
};

// Installs into a fresh folder (the working directory during the test) from a cache that
// the test fills; no request should reach the server unless a test removes a chunk.
class AssembleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustTestCA(); }

  GameFolder game() const { return GameFolder::at(install_.path()); }
  std::string cacheDir() const { return work_ / "cache"; }
  std::string stageDir() const { return work_ / "staging"; }

  // Puts data in the cache and returns its chunk record.
  Chunk cached(const std::string& data) {
    Chunk c{sha256Hex(data), static_cast<std::int64_t>(data.size())};
    writeFile(ChunkCache::pathIn(cacheDir(), c.sha256), data);
    return c;
  }

  // Installs fe as a run does: planned with the chunks the cache lacks, fetched through a
  // staging line, then installed by it.
  Result<void> assemble(const FileEntry& fe) {
    const ChunkCache cache{FileEnv{fs_, clock_}, *client_, server_.baseURL(), cacheDir()};
    auto missing =
        missingChunks([&cache](const std::string& h) { return cache.has(h); }, {&fe, 1});
    if (!missing) return fail(std::move(missing.error()));
    const UpdatePlan plan = UpdatePlan::of({fe}, std::move(*missing), {});
    StagingLine line(FileEnv{fs_, clock_}, cache, game(), stageDir(), plan, 1);
    for (const Chunk& c : plan.missing) {
      if (auto r = line.fetch(c); !r) return r;
    }
    line.downloadsEnded();
    return line.install(0);
  }

  // The test's files, all on disk_.
  void writeFile(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(disk_.put(path, bytes)) << path;
  }
  std::string readFile(const std::string& path) {
    auto bytes = disk_.get(path);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes ? *bytes : std::string();
  }
  bool exists(const std::string& path) { return disk_.stat(path).has_value(); }
  // Every file below dir, relative to it, sorted.
  std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> out;
    collect(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The names in folder that end like the copying move's temporary files.
  std::vector<std::string> tempCopiesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& f : filesBelow(folder)) {
      if (f.ends_with(kCopySuffix)) found.push_back(f);
    }
    return found;
  }
  void collect(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    auto entries = disk_.listDir(joinPath({dir, rel}));
    if (!entries) return;
    for (const DirEntry& e : *entries) {
      const std::string name = rel.empty() ? e.name : joinPath({rel, e.name});
      if (e.isDir) {
        collect(dir, name, out);
      } else {
        out.push_back(name);
      }
    }
  }
  void removeAll(const std::string& dir) {
    for (const std::string& f : filesBelow(dir)) (void)disk_.remove(joinPath({dir, f}));
  }

  test::MemoryFileSystem disk_;
  MemoryDir install_{joinPath({"/", "game"})}, work_{joinPath({"/", "work"})};
  FaultyFileSystem fs_{disk_};
  test::FakeClock clock_;
  test::FaultServer server_;
  const std::unique_ptr<HttpClient> client_ = makeOsHttpClient(HttpClientOptions{.timeout = 20s});
};

TEST_F(AssembleTest, BuildsTheFileInStagingAndMovesItIntoNewFolders) {
  Chunk a = cached("alpha-"), b = cached("beta-");
  FileEntry fe{"data/sub/a.pak", 0, sha256Hex("alpha-beta-alpha-"), {a, b, a}, ""};
  writeFile(uniquePartPath(stageDir() + "/data/sub/a.pak"),
            std::string(1000, 'x'));  // interrupted run

  ASSERT_TRUE(assemble(fe).has_value());
  EXPECT_EQ(readFile(install_ / "data/sub/a.pak"), "alpha-beta-alpha-");
  EXPECT_FALSE(exists(uniquePartPath(stageDir() + "/data/sub/a.pak")));
  EXPECT_EQ(fs_.count(FsOp::kOpenRead, ChunkCache::pathIn(cacheDir(), a.sha256)), 2);

  FileEntry empty{"empty.dat", 0, sha256Hex(""), {}, ""};
  ASSERT_TRUE(assemble(empty).has_value());
  EXPECT_EQ(readFile(install_ / "empty.dat"), "");
  EXPECT_TRUE(server_.paths().empty());
}

TEST_F(AssembleTest, DigestMismatchLeavesTheInstalledFileAndNoStagingFile) {
  Chunk a = cached("content");
  writeFile(install_ / "data/a.pak", "old");
  std::string upper = sha256Hex("content");
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  FileEntry fe{"data/a.pak", 7, upper, {a}, ""};

  auto r = assemble(fe);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "file data/a.pak hash mismatch");
  EXPECT_EQ(readFile(install_ / "data/a.pak"), "old");
  EXPECT_FALSE(exists(uniquePartPath(stageDir() + "/data/a.pak")));
  // The chunk itself is sound, so the cache keeps it.
  EXPECT_TRUE(exists(ChunkCache::pathIn(cacheDir(), a.sha256)));
}

TEST_F(AssembleTest, DamagedCacheEntriesAreDroppedAfterAMismatch) {
  Chunk good = cached("good"), bad = cached("will be damaged");
  writeFile(ChunkCache::pathIn(cacheDir(), bad.sha256), "damaged on disk");
  FileEntry fe{"f.bin", 0, sha256Hex("goodwill be damaged"), {good, bad}, ""};

  auto r = assemble(fe);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "file f.bin hash mismatch");
  EXPECT_TRUE(exists(ChunkCache::pathIn(cacheDir(), good.sha256)));
  EXPECT_FALSE(exists(ChunkCache::pathIn(cacheDir(), bad.sha256)));

  // The next attempt fetches the dropped chunk again and completes.
  server_.setRoutes("{\"/chunks/" + bad.sha256.substr(0, 2) + "/" + bad.sha256 +
                    "\": {\"body\": \"will be damaged\"}}");
  ASSERT_TRUE(assemble(fe).has_value());
  EXPECT_EQ(readFile(install_ / "f.bin"), "goodwill be damaged");
}

TEST_F(AssembleTest, AFailedDownloadEndsTheFileAndRemovesTheStagingFile) {
  FileEntry fe{"a.pak", 0, sha256Hex("x"), {Chunk{sha256Hex("x"), 1}}, ""};
  auto r = assemble(fe);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find(": 404 Not Found"), std::string::npos) << r.error().message();
  EXPECT_FALSE(exists(uniquePartPath(stageDir() + "/a.pak")));
  EXPECT_FALSE(exists(install_ / "a.pak"));
}

TEST_F(AssembleTest, AnInstalledFileHeldForGoodFailsAfterTheRetriesAndTheCopy) {
  Chunk a = cached("new");
  writeFile(install_ / "held.dat", "old");
  test::ContentWatch watch(fs_, install_ / "held.dat", {"old"}, &disk_);
  fs_.inject(FsOp::kRemove, install_ / "held.dat", test::winSharingViolation(), FaultyFileSystem::kAlways);
  fs_.inject(FsOp::kRename, install_ / "held.dat", test::winSharingViolation(), FaultyFileSystem::kAlways);
  fs_.inject(FsOp::kCreate, install_ / "held.dat", test::winSharingViolation(), FaultyFileSystem::kAlways);
  FileEntry fe{"held.dat", 3, sha256Hex("new"), {a}, ""};

  auto r = assemble(fe);
  ASSERT_FALSE(r.has_value());
  // The copy made beside the held file could not replace it either.
  const std::string& msg = r.error().message();
  const std::string tmp = msg.substr(7, test::copyPathLength(install_ / "held.dat"));
  EXPECT_TRUE(test::isCopyBeside(tmp, install_ / "held.dat")) << msg;
  EXPECT_TRUE(msg.starts_with("rename " + tmp + " " + (install_ / "held.dat") + ": ")) << msg;
  EXPECT_EQ(watch.firstBreach(), "");
  EXPECT_EQ(readFile(install_ / "held.dat"), "old");
  EXPECT_FALSE(exists(uniquePartPath(stageDir() + "/held.dat")));
  EXPECT_TRUE(tempCopiesIn(install_.path()).empty());
  EXPECT_EQ(fs_.count(FsOp::kRemove, install_ / "held.dat"), 0);
  // 30 rename attempts of the staged file, 41.55 s of pauses; then the copying move's copy
  // waits as long again to replace the held file.
  EXPECT_EQ(clock_.totalSlept(), 41550ms + 41550ms);
}

// The staging folder on another volume than the game: whatever stops the copy into the
// game's folder (a full volume, a failing disk), the installed file keeps its old content at
// every step and no temporary file is left beside it; when nothing stops it, the installed
// file is replaced in one step. A read-only installed file is replaced all the same.
TEST_F(AssembleTest, ReplacingNeverLeavesTheInstalledFileMissingOrPartlyWritten) {
  struct Case {
    const char* name;
    bool acrossVolumes;
    std::optional<FsOp> copyFault;  // hits the copy beside the installed file
    bool readOnly;
    const char* wantError;  // after "<op> <copy path>"; null: success
  };
  const Case cases[] = {
      {"across volumes", true, std::nullopt, false, nullptr},
      {"across volumes, read-only", true, std::nullopt, true, nullptr},
      {"same volume, read-only", false, std::nullopt, true, nullptr},
      {"game volume full", true, FsOp::kWrite, false, ": No space left on device"},
      {"flush fails", true, FsOp::kSync, false, ": Input/output error"},
      {"close fails", true, FsOp::kClose, false, ": No space left on device"},
  };
  const std::string content(300 * 1024, 'n');  // several copy buffers
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.clearFaults();
    fs_.clearCalls();
    Chunk ch = cached(content);
    writeFile(install_ / "data/a.pak", "old");
    if (c.readOnly) {
      ASSERT_TRUE(fs_.chmod(install_ / "data/a.pak", 0444));
    }
    test::ContentWatch watch(fs_, install_ / "data/a.pak", {"old", content}, &disk_);
    // The first rename, the staged file's, meets another volume; later ones pass.
    bool crossed = !c.acrossVolumes;
    fs_.injectWhile(FsOp::kRename, "", test::posixFault(EXDEV),
                    [&crossed] { return !std::exchange(crossed, true); });
    // Windows refuses to replace a read-only file; stand in for that while it is read-only.
    if (c.readOnly) {
      const std::string installed = install_ / "data/a.pak";
      fs_.injectWhile(FsOp::kRename, install_ / "data/a.pak", test::winAccessDenied(),
                      [this, installed] {
                        auto st = disk_.stat(installed);
                        return st && (st->mode & 0200) == 0;
                      });
    }
    if (c.copyFault) {
      fs_.injectWhile(*c.copyFault, "",
                      test::posixFault(*c.copyFault == FsOp::kSync ? EIO : ENOSPC),
                      [&crossed] { return crossed; });
    }
    FileEntry fe{"data/a.pak", 0, sha256Hex(content), {ch}, ""};

    auto r = assemble(fe);

    EXPECT_EQ(watch.firstBreach(), "");
    EXPECT_EQ(fs_.count(FsOp::kRemove, install_ / "data/a.pak"), 0);
    EXPECT_TRUE(tempCopiesIn(install_.path()).empty());
    EXPECT_FALSE(exists(uniquePartPath(stageDir() + "/data/a.pak")));
    if (c.wantError == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(readFile(install_ / "data/a.pak"), content);
    } else {
      ASSERT_FALSE(r.has_value());
      const std::string head = std::string(test::opName(*c.copyFault)) + " ";
      const std::string& msg = r.error().message();
      const std::string tmp = msg.substr(head.size(), test::copyPathLength(install_ / "data/a.pak"));
      EXPECT_TRUE(test::isCopyBeside(tmp, install_ / "data/a.pak")) << msg;
      EXPECT_EQ(msg, head + tmp + c.wantError);
      EXPECT_EQ(readFile(install_ / "data/a.pak"), "old");
    }
    fs_.clearFaults();
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

class StagingLineTest : public AssembleTest {
 protected:
  ChunkCache cache() {
    return ChunkCache{FileEnv{fs_, clock_}, *client_, server_.baseURL(), cacheDir()};
  }
};

// A file is built only once every chunk it waits for has been stored (built earlier, it
// would have asked the server for the chunk), and the files come out in any order asked.
TEST_F(StagingLineTest, FilesAreBuiltOnceTheirChunksArriveAndTakenInAnyOrder) {
  Chunk a = cached("alpha-"), b = cached("beta-");
  const std::string late = "late-";
  Chunk x{sha256Hex(late), static_cast<std::int64_t>(late.size())};
  std::vector<FileEntry> files{
      {"first.pak", 0, sha256Hex("alpha-beta-"), {a, b}, ""},
      {"dir/second.pak", 0, sha256Hex("beta-late-alpha-"), {b, x, a}, ""},
      {"third.pak", 0, sha256Hex("late-late-"), {x, x}, ""},
  };
  ChunkCache c = cache();
  const UpdatePlan plan = UpdatePlan::of(files, {Chunk{x.sha256, x.size}}, {});
  StagingLine line(FileEnv{fs_, clock_}, c, game(), stageDir(), plan, 2);

  auto first = line.take(0);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(readFile(*first), "alpha-beta-");
  writeFile(ChunkCache::pathIn(cacheDir(), x.sha256), late);
  line.chunkStored(x.sha256);
  line.downloadsEnded();
  auto third = line.take(2);
  auto second = line.take(1);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(readFile(*second), "beta-late-alpha-");
  EXPECT_EQ(readFile(*third), "late-late-");
  EXPECT_TRUE(server_.paths().empty());

  ASSERT_TRUE(moveIntoPlace(c.env(), game(), *second, files[1]));
  EXPECT_EQ(readFile(install_ / "dir/second.pak"), "beta-late-alpha-");
  EXPECT_FALSE(exists(*second));
}

// What a failure reports and leaves behind does not depend on the build ahead: the file is
// built again when taken, the damaged chunk goes, and no staged file stays.
TEST_F(StagingLineTest, AFailedBuildAheadIsBuiltAgainWhenTaken) {
  Chunk a = cached("alpha-");
  writeFile(ChunkCache::pathIn(cacheDir(), a.sha256), "alpha!");  // damaged after it was stored
  std::vector<FileEntry> files{{"a.pak", 0, sha256Hex("alpha-"), {a}, ""}};
  ChunkCache c = cache();
  {
    const UpdatePlan plan = UpdatePlan::of(files, {}, {});
    StagingLine line(FileEnv{fs_, clock_}, c, game(), stageDir(), plan, 2);
    line.downloadsEnded();
    auto r = line.take(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "file a.pak hash mismatch");
  }
  EXPECT_FALSE(exists(ChunkCache::pathIn(cacheDir(), a.sha256)));
  EXPECT_EQ(filesBelow(stageDir()), std::vector<std::string>{});
}

// A run that stops early (a failed download, a failed file) drops the line: whatever it
// built and nobody took is removed.
TEST_F(StagingLineTest, StagedFilesNobodyTookAreRemoved) {
  Chunk a = cached("alpha-"), b = cached("beta-");
  std::vector<FileEntry> files{
      {"a.pak", 0, sha256Hex("alpha-"), {a}, ""},
      {"b.pak", 0, sha256Hex("beta-"), {b}, ""},
      {"c.pak", 0, sha256Hex("alpha-beta-"), {a, b}, ""},
  };
  ChunkCache c = cache();
  std::string taken;
  {
    const UpdatePlan plan = UpdatePlan::of(files, {}, {});
    StagingLine line(FileEnv{fs_, clock_}, c, game(), stageDir(), plan, 2);
    line.downloadsEnded();
    auto r = line.take(2);
    ASSERT_TRUE(r) << r.error().message();
    taken = *r;
  }
  EXPECT_EQ(filesBelow(stageDir()),
            std::vector<std::string>{taken.substr(stageDir().size() + 1)});
}

// The bytes the server sends for each chunk; a route per chunk.
std::string routesFor(const std::vector<std::string>& bodies) {
  std::string json = "{";
  for (const std::string& b : bodies) {
    const std::string h = sha256Hex(b);
    if (json.size() > 1) json += ", ";
    json += "\"/chunks/" + h.substr(0, 2) + "/" + h + "\": {\"body\": \"" + b + "\"}";
  }
  return json + "}";
}

Chunk chunkOf(const std::string& data, bool sized = true) {
  return Chunk{sha256Hex(data), sized ? static_cast<std::int64_t>(data.size()) : 0};
}

// A chunk that one place of one file uses is written once, into that file's staging copy;
// the cache gets only what is used twice, has no size, or is kept there after the run.
TEST_F(StagingLineTest, ChunksUsedOnceGoStraightIntoTheirStagingFile) {
  Chunk a = cached("alpha-");
  Chunk once = chunkOf("once-"), twice = chunkOf("twice-"), kept = chunkOf("kept-"),
        unsized = chunkOf("unsized-", false);
  std::vector<FileEntry> files{
      {"one.pak", 0, sha256Hex("alpha-once-"), {a, once}, ""},
      {"two.pak", 0, sha256Hex("twice-twice-"), {twice, twice}, ""},
      {"three.pak", 0, sha256Hex("kept-"), {kept}, ""},
      {"four.pak", 0, sha256Hex("unsized-"), {unsized}, ""},
  };
  server_.setRoutes(routesFor({"once-", "twice-", "kept-", "unsized-"}));
  ChunkCache c = cache();
  {
    std::vector<Chunk> pending;
    for (const Chunk& ch : {once, twice, kept, unsized}) pending.push_back({ch.sha256, ch.size});
    const UpdatePlan plan = UpdatePlan::of(files, pending, {kept.sha256});
    StagingLine line(FileEnv{fs_, clock_}, c, game(), stageDir(), plan, 2);
    for (const Chunk& ch : pending) ASSERT_TRUE(line.fetch(ch)) << ch.sha256;
    line.downloadsEnded();
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto r = line.install(i);
      ASSERT_TRUE(r) << files[i].path << ": " << r.error().message();
    }
  }
  EXPECT_EQ(readFile(install_ / "one.pak"), "alpha-once-");
  EXPECT_EQ(readFile(install_ / "two.pak"), "twice-twice-");
  EXPECT_EQ(readFile(install_ / "three.pak"), "kept-");
  EXPECT_EQ(readFile(install_ / "four.pak"), "unsized-");
  EXPECT_FALSE(exists(ChunkCache::pathIn(cacheDir(), once.sha256)));
  for (const Chunk& ch : {twice, kept, unsized}) {
    EXPECT_TRUE(exists(ChunkCache::pathIn(cacheDir(), ch.sha256))) << ch.sha256;
  }
  EXPECT_EQ(server_.paths().size(), 4u);
  EXPECT_EQ(filesBelow(stageDir()), std::vector<std::string>{});
}

// A staging file that will not be installed (the download failed, the run stopped, the
// move into place failed) first gives the chunks downloaded into it to the cache, so the
// next run fetches none of them again.
TEST_F(StagingLineTest, ChunksOfAFileThatIsNotInstalledGoBackToTheCache) {
  struct Case {
    const char* name;
    bool fetchAll;    // else the second chunk never arrives
    bool failedMove;  // the installed file cannot be replaced
  };
  const Case cases[] = {
      {"download stopped", false, false},
      {"run stopped before installing", true, false},
      {"installed file held", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    removeAll(cacheDir());
    fs_.clearFaults();
    Chunk first = chunkOf("first-"), second = chunkOf("second-");
    std::vector<FileEntry> files{{"one.pak", 0, sha256Hex("first-second-"), {first, second}, ""}};
    server_.setRoutes(routesFor({"first-", "second-"}));
    if (k.failedMove) {
      fs_.inject(FsOp::kRename, install_ / "one.pak", test::winSharingViolation(), FaultyFileSystem::kAlways);
      fs_.inject(FsOp::kCreate, install_ / "one.pak", test::winSharingViolation(), FaultyFileSystem::kAlways);
    }
    ChunkCache c = cache();
    {
      const UpdatePlan plan =
          UpdatePlan::of(files, {{first.sha256, first.size}, {second.sha256, second.size}}, {});
      StagingLine line(FileEnv{fs_, clock_}, c, game(), stageDir(), plan, 2);
      ASSERT_TRUE(line.fetch({first.sha256, first.size}));
      if (k.fetchAll) {
        ASSERT_TRUE(line.fetch({second.sha256, second.size}));
        line.downloadsEnded();
      }
      if (k.failedMove) {
        EXPECT_FALSE(line.install(0));
      }
    }
    EXPECT_EQ(readFile(ChunkCache::pathIn(cacheDir(), first.sha256)), "first-");
    EXPECT_EQ(exists(ChunkCache::pathIn(cacheDir(), second.sha256)), k.fetchAll);
    EXPECT_EQ(filesBelow(stageDir()), std::vector<std::string>{});
    EXPECT_FALSE(exists(install_ / "one.pak"));
  }
}

// Bytes damaged in a staging file after their chunk was checked are never given to the
// cache as that chunk: the file fails its digest, is built again from a new download, and
// is installed right.
TEST_F(StagingLineTest, ADamagedStagingCopyIsBuiltAgainFromANewDownload) {
  Chunk first = chunkOf("first-"), second = chunkOf("second-");
  std::vector<FileEntry> files{{"one.pak", 0, sha256Hex("first-second-"), {first, second}, ""}};
  server_.setRoutes(routesFor({"first-", "second-"}));
  ChunkCache c = cache();
  {
    const UpdatePlan plan =
        UpdatePlan::of(files, {{first.sha256, first.size}, {second.sha256, second.size}}, {});
    StagingLine line(FileEnv{fs_, clock_}, c, game(), stageDir(), plan, 2);
    ASSERT_TRUE(line.fetch({first.sha256, first.size}));
    // The file still waits for its second chunk, so nothing reads the staging file yet.
    const std::string staged = uniquePartPath(stageDir() + "/one.pak");
    auto damaged = disk_.reopen(staged);
    ASSERT_TRUE(damaged) << damaged.error().message();
    ASSERT_TRUE((*damaged)->writeAt(0, asBytes("FIRST")));
    ASSERT_TRUE((*damaged)->close());
    ASSERT_TRUE(line.fetch({second.sha256, second.size}));
    line.downloadsEnded();
    auto r = line.install(0);
    ASSERT_TRUE(r) << r.error().message();
  }
  EXPECT_EQ(readFile(install_ / "one.pak"), "first-second-");
  const std::string firstRoute = "/chunks/" + first.sha256.substr(0, 2) + "/" + first.sha256;
  const std::vector<std::string> asked = server_.paths();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), firstRoute), 2);
  EXPECT_EQ(filesBelow(stageDir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk
