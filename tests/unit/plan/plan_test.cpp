#include "plan/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/forwarding_file_system.h"
#include "support/memory_file_system.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

// The game folder of a test, in memory: "/game".
struct Folder {
  std::string path() const { return joinPath({"/", "game"}); }
  std::string operator/(std::string_view rel) const { return joinPath({path(), rel}); }
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> pathsOf(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  for (const FileEntry& f : files) out.push_back(f.path);
  return out;
}

// The files of man that need work in the game folder at dir.
std::vector<FileEntry> selected(FileSystem& fs, const std::string& dir, const Manifest& man) {
  const GameFolder game = GameFolder::at(dir);
  return selectFiles(fs, game, plannedFiles(fs, game, man));
}

// Whether a chunk is in the cache at dir.
HasChunk inCache(const ChunkCache& cache) {
  return [&cache](const std::string& h) { return cache.has(h); };
}

FileEntry entry(std::string path, std::string sha, std::vector<std::string> chunks = {}) {
  FileEntry f;
  f.path = std::move(path);
  f.sha256 = std::move(sha);
  for (auto& c : chunks) f.chunks.push_back(Chunk{std::move(c), 0});
  return f;
}

TEST(PlanPathRules, SelfFolderAndSamePath) {
  struct Case {
    const char* a;
    const char* b;  // null: isUnderSelfDir(a); else samePath(a, b)
    bool want;
  };
  const Case cases[] = {
      {"_self", nullptr, true},
      {"_self/patch.exe", nullptr, true},
      {"_SELF\\patch.exe", nullptr, true},
      {" _self/patch.exe", nullptr, true},
      {"\t_self\\\n", nullptr, true},
      {"_selfish.dat", nullptr, false},
      {"data/_self/x", nullptr, false},
      {"./_self/x", nullptr, false},
      {"  ", nullptr, false},
      {"Updater.exe", "updater.EXE", true},
      {"Updater.exe", "./Updater.exe", false},
      {"Updater.exe", "Updater.exe ", false},  // no trimming
      {"bin\\Updater.exe", "BIN/updater.exe", true},
      {"\xe2\x84\xaa"
       "ey.dat",
       "key.dat", true},                                               // Kelvin sign folds to k
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82", true},  // ΣΑΣ and σας
      {"\xd0\x9f\xd0\x90\xd0\x9f\xd0\x9a\xd0\x90", "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0",
       true},  // ПАПКА and папка
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},         // ß is one letter, not "ss"
      {"\xc4\xb1", "I", false},   // dotless ı is not I
      {"a\xff", "A\xfe", false},  // broken UTF-8 only equals itself
      {"a\xff", "A\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + (c.b ? c.b : "(self folder)"));
    EXPECT_EQ(c.b ? samePath(c.a, c.b) : isUnderSelfDir(c.a), c.want);
  }
}

TEST(PlanPathRules, PathsReachingOutsideAreRefused) {
  struct Case {
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"../x", true},
      {"a/../../x", true},
      {"/abs", true},
      {"C:\\x", true},
      {"c:x", true},
      {"\\\\host\\share", true},
      {"\\x", true},
      {"a\\..\\..\\x", true},
      {"a/./../..", true},
      {"a/../b", false},
      {"./_self/x", false},
      {"data/a.pak", false},
      {"a/..", false},
      {"..a/b..", false},
      {"ab:c", false},
      {"a:b", true},             // drive A:, relative to its current folder
      {"_self/../../x", false},  // in the updater's own folder: never touched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Manifest man;
    man.files = {entry("ok.dat", "00"), entry(c.path, "00")};
    auto r = checkManifestPaths(man);
    EXPECT_EQ(!r, c.refused);
    if (!r) {
      EXPECT_EQ(
          r.error().message(),
          std::string("manifest file path reaches outside the installation folder: ") + c.path);
    }
  }
}

// Paths that name no proper game file, or one game file twice: the manifest is refused
// with the first such path named (control characters shown as \xNN).
TEST(PlanPathRules, ControlCharactersAndRepeatedPathsAreRefused) {
  struct Case {
    std::vector<std::string> paths;
    const char* want;  // null: accepted
  };
#ifdef _WIN32
  const char* const differentCase = "manifest lists data/a.pak twice (also as Data/A.PAK)";
#else
  const char* const differentCase = nullptr;  // two files on a case-sensitive system
#endif
  const Case cases[] = {
      {{std::string("keep.txt\0.new", 13)},
       "manifest file path holds a control character: keep.txt\\x00.new"},
      {{"a\tb.dat"}, "manifest file path holds a control character: a\\x09b.dat"},
      {{"data/a.pak\n"}, "manifest file path holds a control character: data/a.pak\\x0a"},
      {{"x\x1f", "../y"}, "manifest file path holds a control character: x\\x1f"},
      {{"del\x7f"}, "manifest file path holds a control character: del\\x7f"},
      {{"caf\xc3\xa9 ~!.dat"}, nullptr},   // UTF-8 and printable ASCII are names like any
      {{"_self/patch\x01.exe"}, nullptr},  // in the updater's own folder: never touched
      {{"data/a.pak", "b", "data/a.pak"}, "manifest lists data/a.pak twice"},
      {{"data/a.pak", "data\\a.pak"}, "manifest lists data\\a.pak twice (also as data/a.pak)"},
      {{"data/a.pak", "./data//a.pak"}, "manifest lists ./data//a.pak twice (also as data/a.pak)"},
      {{"data/x/../a.pak", "data/a.pak"},
       "manifest lists data/a.pak twice (also as data/x/../a.pak)"},
      {{"Data/A.PAK", "data/a.pak"}, differentCase},
      {{"data/a.pak", "data/a.pak.bak", "data/a"}, nullptr},
      {{"_self/x", "_self/x"}, nullptr},
      {{"Updater.exe", "updater.EXE"}, nullptr},  // both the updater's own entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    Manifest man;
    man.self = SelfInfo{"1.0", "Updater.exe", "", 0};
    for (const std::string& p : c.paths) man.files.push_back(entry(p, "00"));
    auto r = checkManifestPaths(man);
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST(FileSHA256Equals, StreamsWholeFileAndComparesExactly) {
  test::MemoryFileSystem fs;
  const Folder dir;
  std::string big(600 * 1024 + 7, '\0');  // spans several reads
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(fs.put(dir / "big.bin", big));
  const std::string digest = sha256Hex(big);

  EXPECT_EQ(fileSHA256Equals(fs, dir / "big.bin", digest), true);
  EXPECT_EQ(fileSHA256Equals(fs, dir / "big.bin", upper(digest)), false);
  big.back() ^= 1;
  EXPECT_EQ(fileSHA256Equals(fs, dir / "big.bin", sha256Hex(big)), false);
  // Missing file or missing folder on the way: false, no error.
  EXPECT_EQ(fileSHA256Equals(fs, dir / "none.bin", digest), false);
  EXPECT_EQ(fileSHA256Equals(fs, dir / "none/x.bin", digest), false);
  EXPECT_EQ(fileSHA256Equals(fs, dir / "big.bin/x", digest), false);
  // A folder cannot be read, and a link loop cannot be opened: errors.
  ASSERT_TRUE(fs.mkdirAll(dir / "folder", 0755));
  EXPECT_FALSE(fileSHA256Equals(fs, dir / "folder", digest));
  ASSERT_TRUE(fs.symlink("loop", dir / "loop"));
  auto loop = fileSHA256Equals(fs, dir / "loop", digest);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message().starts_with("open " + (dir / "loop") + ": "));
}

TEST(SelectFiles, DifferingFilesInManifestOrder) {
  test::MemoryFileSystem fs;
  const Folder dir;
  const std::pair<const char*, const char*> installed[] = {{"same.dat", "same"},
                                                           {"data/changed.dat", "old"},
                                                           {"upper.dat", "upper"},
                                                           {"Updater.exe", "me"},
                                                           {"_self/patch.exe", "me too"}};
  for (const auto& [path, content] : installed) ASSERT_TRUE(fs.put(dir / path, content));
  ASSERT_TRUE(fs.mkdirAll(dir / "folder.dat", 0755));
  ASSERT_TRUE(fs.symlink("loop.dat", dir / "loop.dat"));

  Manifest man;
  man.self = SelfInfo{"1.0", "Updater.exe", "", 0};
  man.files = {
      entry("data/changed.dat", sha256Hex("new")),
      entry("same.dat", sha256Hex("same")),
      entry("missing.dat", sha256Hex("x")),
      entry("upper.dat", upper(sha256Hex("upper"))),
      entry("updater.EXE", sha256Hex("other")),
      entry("_SELF\\patch.exe", sha256Hex("other")),
      entry("folder.dat", sha256Hex("")),
      entry("loop.dat", sha256Hex("")),
      entry("data\\changed.dat", sha256Hex("new")),   // listed twice: selected twice
      entry("./Updater.exe", sha256Hex("other")),     // not the self path as written
      entry("vesk-updater.release", sha256Hex("x")),  // the release record is the updater's
      entry("data/../vesk-updater.release", sha256Hex("x")),
  };
  EXPECT_EQ(pathsOf(selected(fs, dir.path(), man)),
            (std::vector<std::string>{"data/changed.dat", "missing.dat", "upper.dat", "folder.dat",
                                      "loop.dat", "data\\changed.dat", "./Updater.exe"}));

  // Without a self record only the "_self" folder is skipped.
  man.self.reset();
  auto needs = pathsOf(selected(fs, dir.path(), man));
  EXPECT_NE(std::find(needs.begin(), needs.end(), "updater.EXE"), needs.end());
  EXPECT_EQ(std::find(needs.begin(), needs.end(), "_SELF\\patch.exe"), needs.end());
}

// A file system with the executable's path of a test's choosing, so a test can put "the
// running updater" into its installation folder.
class RunningFrom final : public test::ForwardingFileSystem {
 public:
  RunningFrom(FileSystem& real, Result<std::string> exe)
      : ForwardingFileSystem(real), exe_(std::move(exe)) {}
  Result<std::string> executablePath() override { return exe_; }

 private:
  Result<std::string> exe_;
};

// The running executable is never selected, however the manifest spells its path; other
// files, and every file when the executable lies elsewhere, are selected as usual.
TEST(SelectFiles, RunningExecutableIsNeverSelected) {
  struct Case {
    const char* exe;  // relative to the installation folder; null: its path cannot be had
    const char* entry;
    bool selected;
  };
#ifdef _WIN32
  constexpr bool kCaseMatters = false;
#else
  constexpr bool kCaseMatters = true;
#endif
  const Case cases[] = {
      {"Game Updater.exe", "Game Updater.exe", false},
      {"Game Updater.exe", "./Game Updater.exe", false},
      {"Game Updater.exe", "x/../Game Updater.exe", false},
      {"Game Updater.exe", "game updater.EXE", kCaseMatters},
      {"Game Updater.exe", "Game Updater.exe.bak", true},
      {"bin/up.exe", "bin\\up.exe", false},
      {"bin/up.exe", "bin//up.exe", false},
      {"bin/up.exe", "up.exe", true},
      {"../elsewhere/up.exe", "up.exe", true},
      {nullptr, "up.exe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exe ? c.exe : "(unknown)") + " | " + c.entry);
    test::MemoryFileSystem disk;
    const Folder dir;
    ASSERT_TRUE(disk.put(dir / manifestToNative(c.entry), "running"));
    Result<std::string> exe =
        c.exe ? Result<std::string>(dir / c.exe) : Result<std::string>(fail("no executable path"));
    RunningFrom fs(disk, std::move(exe));
    Manifest man;
    man.files = {entry(c.entry, sha256Hex("new")), entry("other.dat", sha256Hex("new"))};
    const auto want = c.selected ? std::vector<std::string>{c.entry, "other.dat"}
                                 : std::vector<std::string>{"other.dat"};
    EXPECT_EQ(pathsOf(selected(fs, dir.path(), man)), want);
  }
}

TEST(SelectFiles, ManyFilesKeepTheirOrder) {
  test::MemoryFileSystem fs;
  const Folder dir;
  Manifest man;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_TRUE(fs.put(dir / name, name));
    const bool stale = i % 3 == 0;
    man.files.push_back(entry(name, sha256Hex(stale ? "stale" : name)));
    if (stale) want.push_back(name);
  }
  EXPECT_EQ(pathsOf(selected(fs, dir.path(), man)), want);
}

TEST(MissingChunks, EachAbsentHashOnceInOrderFirstMet) {
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  const std::string cache = Folder() / "cache";
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e');
  ASSERT_TRUE(fs.put(ChunkCache::pathIn(cache, b), ""));  // an empty file counts
  ASSERT_TRUE(fs.mkdirAll(ChunkCache::pathIn(cache, c), 0755));  // a folder is no chunk
  ASSERT_TRUE(fs.put(cache + "/dd", "a file where the fan-out folder should be"));

  const std::vector<FileEntry> needs = {
      entry("one.dat", "", {a, b, a}),
      entry("two.dat", "", {c, d, a, e}),
  };
  test::FakeHttpClient client{clock};  // asked for nothing
  const ChunkCache chunks(FileEnv{fs, clock}, client, "", cache);
  auto missing = missingChunks(inCache(chunks), needs);
  ASSERT_TRUE(missing) << missing.error().message();
  // d's query fails (its folder is a file): missing like any failed query.
  EXPECT_EQ(*missing, (std::vector<Chunk>{{a, 0}, {c, 0}, {d, 0}, {e, 0}}));
  EXPECT_TRUE(missingChunks(inCache(chunks), {})->empty());
}

TEST(MissingChunks, HashThatCannotNameACacheEntryStopsThePlan) {
  test::MemoryFileSystem fs;
  test::FakeClock clock;
  test::FakeHttpClient client{clock};  // asked for nothing
  const ChunkCache cache(FileEnv{fs, clock}, client, "", Folder() / "cache");
  struct Case {
    const char* hash;
    const char* why;
  };
  const Case cases[] = {
      {"a", "is shorter than 2 characters"}, {"", "is shorter than 2 characters"},
      {"..", "is not a plain name"},         {"ab/../../x", "is not a plain name"},
      {"ab\\cd", "is not a plain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::vector<FileEntry> needs = {entry("data/a.pak", "", {std::string(64, 'a'), c.hash})};
    auto r = missingChunks(inCache(cache), needs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("manifest file data/a.pak: chunk hash \"") + c.hash + "\" " + c.why);
  }
}

FileEntry sized(std::string path, std::vector<std::pair<std::string, std::int64_t>> chunks) {
  FileEntry f;
  f.path = std::move(path);
  for (auto& [hash, size] : chunks) f.chunks.push_back(Chunk{hash, size});
  return f;
}

// A missing chunk goes straight into a staging file only where one place of one planned file
// uses it, that file's offsets are known and the cache need not keep it.
TEST(UpdatePlan, SendsAMissingChunkIntoStagingOnlyWhereOnePlaceUsesIt) {
  const std::string once(64, '1'), twice(64, '2'), unsized(64, 'u'), kept(64, 'k'),
      inOther(64, 'o'), present(64, 'p'), afterUnsized(64, 'a');
  std::vector<FileEntry> files = {
      sized("a.pak", {{present, 5}, {once, 7}, {twice, 3}, {kept, 2}}),
      sized("b.pak", {{twice, 3}, {inOther, 4}}),
      sized("c.pak", {{unsized, 0}, {afterUnsized, 9}}),
  };
  std::vector<Chunk> missing;
  for (const std::string& h : {once, twice, unsized, kept, inOther, afterUnsized}) {
    missing.push_back(Chunk{h, 1});
  }
  const UpdatePlan plan = UpdatePlan::of(files, missing, {kept});

  struct Case {
    const char* name;
    std::string hash;
    std::optional<StagingTarget> target;  // none: through the cache
  };
  const Case cases[] = {
      {"used once, after a cached chunk", once, StagingTarget{0, 1, 5}},
      {"used by another file too", twice, std::nullopt},
      {"of unknown size", unsized, std::nullopt},
      {"in a file of unknown offsets", afterUnsized, std::nullopt},
      {"kept in the cache", kept, std::nullopt},
      {"used once, in a later file", inOther, StagingTarget{1, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan.throughCache(c.hash), !c.target.has_value());
    const auto it = plan.intoStaging.find(c.hash);
    if (c.target) {
      ASSERT_NE(it, plan.intoStaging.end());
      EXPECT_EQ(it->second, *c.target);
    }
  }
  // Only missing chunks are routed: a cached one is read from the cache, never fetched.
  EXPECT_FALSE(plan.intoStaging.contains(present));
  EXPECT_EQ(plan.files.size(), 3u);
  EXPECT_EQ(plan.missing, missing);
}

// The cache keeps the chunks of the files no run installs, and only those: a changed or a
// current planned file holds its chunks once installed.
TEST(ChunksKeptInCache, AreThoseOfFilesNoRunInstalls) {
  test::MemoryFileSystem fs;
  const Folder game;
  const std::string changed(64, 'c'), current(64, 's'), own(64, 'o'), carried(64, 'u');
  ASSERT_TRUE(fs.put(game / "same.dat", "same"));
  Manifest man;
  man.self = SelfInfo{"1.0", "_self/up.exe", "", 0};
  man.files = {entry("new.dat", sha256Hex("new"), {changed}),
               entry("same.dat", sha256Hex("same"), {current}),
               entry("_self/up.exe", sha256Hex("up"), {own})};
  const GameFolder folder = GameFolder::at(game.path());
  const auto planned = plannedFiles(fs, folder, man);
  EXPECT_EQ(pathsOf(selectFiles(fs, folder, planned)),
            (std::vector<std::string>{"new.dat"}));
  EXPECT_EQ(chunksKeptInCache(man, planned), (std::unordered_set<std::string>{own}));
  // Nor does a run install the updater the manifest carries (it replaces itself afterwards):
  // its chunks are kept too.
  man.self->chunks = {{carried, 0}};
  EXPECT_EQ(chunksKeptInCache(man, plannedFiles(fs, folder, man)),
            (std::unordered_set<std::string>{own, carried}));
}

}  // namespace
}  // namespace vesk
