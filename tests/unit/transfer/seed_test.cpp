#include "transfer/seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "platform/part_path.h"
#include "platform/whole_file.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/faulty_file_system.h"
#include "support/memory_file.h"
#include "support/memory_file_system.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "transfer/chunk_cache.h"
#include "transfer/chunk_part.h"

namespace vesk {
namespace {

using test::FaultyFileSystem;
using test::FsOp;
using test::MemoryFileSystem;
using test::MemoryFolder;
using test::randomBytes;

const ChunkSizes kSizes{64, 256, 1024};

// A chunk of a release file with where it lies in it.
struct Piece {
  std::string hash;
  std::size_t offset;
  std::size_t size;
};

// content cut as the publisher cuts it.
std::vector<Piece> cut(const std::string& content) {
  std::vector<Piece> out;
  test::MemoryFile file(content);
  std::size_t at = 0;
  EXPECT_TRUE(chunkFile(file, kSizes, [&](std::span<const std::uint8_t> p) -> Result<void> {
    Sha256 d;
    d.update(p);
    out.push_back({d.finishHex(), at, p.size()});
    at += p.size();
    return {};
  }));
  return out;
}

FileEntry entryFor(const std::string& path, const std::vector<Piece>& pieces) {
  FileEntry f;
  f.path = path;
  for (const Piece& p : pieces) f.chunks.push_back({p.hash, static_cast<std::int64_t>(p.size)});
  return f;
}

// Each hash once, in order: what the plan reports missing when the cache is empty.
std::vector<Chunk> allOf(const std::vector<const FileEntry*>& files) {
  std::vector<Chunk> out;
  std::set<std::string> seen;
  for (const FileEntry* f : files) {
    for (const Chunk& c : f->chunks) {
      if (seen.insert(c.sha256).second) out.push_back({c.sha256, c.size});
    }
  }
  return out;
}

// The names of the files below root, a folder of fs, with their paths; nothing there is
// no file.
std::vector<std::pair<std::string, std::string>> filesBelow(FileSystem& fs,
                                                            const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  auto entries = fs.listDir(root);
  if (!entries) return out;
  for (const DirEntry& e : *entries) {
    const std::string path = joinPath({root, e.name});
    if (!e.isDir) {
      out.emplace_back(e.name, path);
      continue;
    }
    auto inner = filesBelow(fs, path);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

std::set<std::string> hashesOf(const std::vector<Chunk>& refs) {
  std::set<std::string> out;
  for (const Chunk& r : refs) out.insert(r.sha256);
  return out;
}

class SeedTest : public ::testing::Test {
 protected:
  std::size_t seed(const std::vector<const FileEntry*>& files,
                   const std::optional<ChunkSizes>& sizes, std::vector<Chunk>& missing,
                   int threads = 1) {
    std::vector<FileEntry> entries;
    for (const FileEntry* f : files) entries.push_back(*f);
    const ChunkCache cache(FileEnv{fs, clock}, client, "", cacheDir());
    const std::unordered_set<std::string> found =
        seedFromInstalledFiles(cache, GameFolder::at(game.path()), stageDir(), entries, sizes, missing, threads);
    // What the plan then fetches: what seeding did not find.
    std::erase_if(missing, [&](const Chunk& c) { return found.contains(c.sha256); });
    return found.size();
  }
  test::FakeHttpClient client{clock};  // asked for nothing
  std::string cacheDir() const { return work / "cache"; }
  std::string stageDir() const { return work / "staging"; }
  // The path seeding reads the installed file at manifest path by.
  std::string installed(const std::string& path) const {
    return GameFolder::at(game.path()).file(path);
  }
  // The staging file that process pid builds the file at manifest path in.
  std::string stagedBy(const std::string& path, unsigned long pid) const {
    return partPathFor(joinPath({stageDir(), manifestToNative(path)}), pid);
  }

  // The chunks in the cache. Each must hold bytes of its own hash, and no ".part" file may
  // be left.
  std::set<std::string> cached() {
    std::set<std::string> out;
    for (const auto& [name, path] : filesBelow(disk, cacheDir())) {
      EXPECT_FALSE(name.ends_with(".part")) << name;
      auto bytes = readWholeFile(disk, path);
      EXPECT_TRUE(bytes) << bytes.error().message();
      EXPECT_EQ(sha256Hex(bytes.value_or("")), name);
      out.insert(name);
    }
    return out;
  }

  // Writes a whole file, its folders made first.
  void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(ensureDir(disk, parentDir(path))) << path;
    auto file = disk.create(path);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE((*file)->write(asBytes(bytes)));
    ASSERT_TRUE((*file)->close());
  }
  bool exists(const std::string& path) { return disk.stat(path).has_value(); }

  // Seeding's files are held in memory, but on Windows, where this suite is the check of
  // seeding over Win32 files, they are on the real disk.
#ifdef _WIN32
  test::TempDir game, work, outside;
  FileSystem& disk = osFileSystem();
  void removeAll(const std::string& path) { std::filesystem::remove_all(path); }
  // Wine makes no links: a folder under the link's name then stands in for it.
  void link(const std::string& target, const std::string& at) {
    std::error_code ec;
    std::filesystem::create_symlink(target, at, ec);
    if (ec) std::filesystem::create_directories(at);
  }
#else
  const MemoryFolder game{"/games/vesk"}, work{"/tmp/vesk-updater"}, outside{"/home/other"};
  MemoryFileSystem memory;
  FileSystem& disk = memory;
  void removeAll(const std::string& path) { memory.removeAll(path); }
  void link(const std::string& target, const std::string& at) {
    ASSERT_TRUE(memory.symlink(target, at));
  }
#endif
  test::FakeClock clock;
  FaultyFileSystem fs{disk};
};

// Each row: the installed bytes (none: no installed copy), the release's, whether the
// chunker's sizes are known, and the chunks that must stay missing: those that hold new
// bytes, and at most `spare` more around an edit that moved the chunker's cuts.
TEST_F(SeedTest, FindsTheChunksAnInstalledCopyHolds) {
  const std::string original = randomBytes(40'000, 1);
  auto edited = [&](std::size_t at, std::size_t erase, const std::string& insert) {
    return original.substr(0, at) + insert + original.substr(at + erase);
  };
  struct Case {
    const char* name;
    std::optional<std::string> installed;
    std::string release;
    bool contentDefined;
    std::size_t newFrom, newTo;  // the release's bytes that the installed copy lacks
    std::size_t spare;
  };
  const std::size_t n = original.size();
  const Case cases[] = {
      {"bytes changed in place", edited(20'000, 9, "EDIT12345"), original, true, 20'000, 20'009, 0},
      {"bytes changed in place, same offset only", edited(20'000, 9, "EDIT12345"), original, false,
       20'000, 20'009, 0},
      {"bytes inserted at the start", original, edited(0, 0, "INSERTED"), true, 0, 8, 2},
      {"bytes inserted in the middle", original, edited(20'000, 0, randomBytes(700, 2)), true,
       20'000, 20'700, 2},
      {"bytes deleted", original, edited(20'000, 1'500, ""), true, 20'000, 20'000, 2},
      {"file truncated", original.substr(0, 30'000), original, true, 30'000, n, 0},
      {"file absent", std::nullopt, original, true, 0, n, 0},
      {"unrelated bytes", randomBytes(n, 3), original, true, 0, n, 0},
      {"inserted bytes without the chunker's sizes", original, edited(0, 0, "INSERTED"), false, 0,
       n + 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAll(cacheDir());
    removeAll(game / "data");
    if (c.installed) put(game / "data/big.pak", *c.installed);
    fs.clearCalls();

    const std::vector<Piece> pieces = cut(c.release);
    const FileEntry f = entryFor("data/big.pak", pieces);
    std::vector<Chunk> missing = allOf({&f});
    const std::size_t found =
        seed({&f}, c.contentDefined ? std::optional(kSizes) : std::nullopt, missing);

    // Chunks holding new bytes can only come from the server; the others are found, but for
    // a few whose cuts the edit moved.
    std::set<std::string> holdingNew;
    for (const Piece& p : pieces) {
      const std::size_t end = p.offset + p.size;
      const bool overlaps = p.offset < c.newTo && c.newFrom < end;
      const bool touches = c.newFrom == c.newTo && p.offset <= c.newFrom && c.newFrom < end;
      if (overlaps || touches) holdingNew.insert(p.hash);
    }
    const std::set<std::string> left = hashesOf(missing);
    EXPECT_TRUE(std::includes(left.begin(), left.end(), holdingNew.begin(), holdingNew.end()));
    EXPECT_LE(left.size(), holdingNew.size() + c.spare);

    // What was found is in the cache under its own hash, and no longer missing.
    const std::set<std::string> stored = cached();
    EXPECT_EQ(stored.size(), found);
    for (const Chunk& r : allOf({&f})) {
      EXPECT_NE(stored.contains(r.sha256), left.contains(r.sha256)) << r.sha256;
    }
    EXPECT_LE(fs.count(FsOp::kOpenRead, installed("data/big.pak")), 1);
  }
}

// A file renamed by the release is found in the old copy, which the release also changes.
TEST_F(SeedTest, FindsChunksOfOneFileInAnother) {
  const std::string moved = randomBytes(12'000, 4);
  put(game / "old.pak", moved);
  const FileEntry oldFile = entryFor("old.pak", cut("new content of the old name"));
  const FileEntry newFile = entryFor("new.pak", cut(moved));
  std::vector<Chunk> missing = allOf({&oldFile, &newFile});
  seed({&oldFile, &newFile}, kSizes, missing);
  EXPECT_EQ(hashesOf(missing), hashesOf(allOf({&oldFile})));
}

// Threads seeding files that hold the same chunks store each once and count it once.
TEST_F(SeedTest, ThreadsStoreAndCountEachChunkOnce) {
  const std::string shared = randomBytes(30'000, 5);
  std::vector<FileEntry> entries;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".pak";
    put(game / name, shared);
    entries.push_back(entryFor(name, cut(shared + "changed " + std::to_string(i))));
  }
  std::vector<const FileEntry*> files;
  for (const FileEntry& e : entries) files.push_back(&e);
  std::vector<Chunk> missing = allOf(files);
  const std::set<std::string> before = hashesOf(missing);

  const std::size_t found = seed(files, kSizes, missing, 4);

  const std::set<std::string> left = hashesOf(missing);
  EXPECT_EQ(found, before.size() - left.size());
  EXPECT_EQ(cached().size(), found);
  for (const std::string& h : cached()) EXPECT_FALSE(left.contains(h)) << h;
  EXPECT_GT(found, 0u);
}

// A run killed mid-download leaves its staging files, which hold the chunks that had arrived
// at their offsets in the new file. Each row: the staging files left (by name relative to
// the staging file's folder, and content), and which pieces of the release stay missing.
// There is no installed copy, so whatever is found came from the staging files.
TEST_F(SeedTest, FindsChunksInStagingFilesThatKilledRunsLeft) {
  const std::string release = randomBytes(20'000, 11);
  const std::vector<Piece> pieces = cut(release);
  ASSERT_GE(pieces.size(), 6u);
  const FileEntry f = entryFor("data/sub/big.pak", pieces);
  const std::size_t n = pieces.size();
  const Piece& k = pieces[n / 2];
  auto with = [&](const Piece& p, char fill) {
    std::string out = release;
    out.replace(p.offset, p.size, p.size, fill);
    return out;
  };
  auto damaged = release;
  damaged[k.offset + k.size / 2] ^= 0x20;
  const std::string other = std::to_string(currentProcessId() + 1);
  const std::string own = std::to_string(currentProcessId());
  const std::size_t half = pieces[n / 2].offset;
  std::set<std::size_t> all, firstHalf, secondHalf, none;
  for (std::size_t i = 0; i < n; ++i) {
    all.insert(i);
    (pieces[i].offset < half ? firstHalf : secondHalf).insert(i);
  }

  struct Left {
    std::string name;
    std::string content;
  };
  struct Case {
    const char* name;
    std::vector<Left> left;
    std::set<std::size_t> stayMissing;
    bool read;  // whether the staging files are opened at all
  };
  const Case cases[] = {
      {"the whole file, by another run", {{"big.pak." + other + ".part", release}}, none, true},
      {"a hole where a chunk never arrived", {{"big.pak.7.part", with(k, '\0')}}, {n / 2}, true},
      {"damaged bytes in a chunk", {{"big.pak.7.part", damaged}}, {n / 2}, true},
      {"ends inside a chunk",
       {{"big.pak.7.part", release.substr(0, k.offset + k.size - 1)}},
       [&] {
         std::set<std::size_t> s;
         for (std::size_t i = n / 2; i < n; ++i) s.insert(i);
         return s;
       }(),
       true},
      {"longer than the file", {{"big.pak.7.part", release + randomBytes(3'000, 12)}}, none, true},
      {"two runs, each with some of the chunks",
       {{"big.pak.7.part", release.substr(0, half)},
        {"big.pak.8.part", std::string(half, '\0') + release.substr(half)}},
       none,
       true},
      {"this process's own staging name", {{"big.pak." + own + ".part", release}}, all, false},
      {"names of other files",
       {{"big.pak.part", release},
        {"big.pak..part", release},
        {"big.pak.7x.part", release},
        {"big.pak.x7.part", release},
        {"big.pak.7.part.old", release},
        {"big.pak.7.PART", release},
        {"big.pak2.7.part", release},
        {"abig.pak.7.part", release},
        {"other.pak.7.part", release},
        {"big.pak", release},
        {"../big.pak.7.part", release},
        {"deeper/big.pak.7.part", release}},
       all,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAll(cacheDir());
    removeAll(stageDir());
    const std::string folder = parentDir(stagedBy(f.path, 1));
    for (const Left& l : c.left) put(joinPath({folder, l.name}), l.content);
    fs.clearCalls();

    std::vector<Chunk> missing = allOf({&f});
    const std::size_t found = seed({&f}, kSizes, missing);

    std::set<std::string> expectMissing;
    for (std::size_t i : c.stayMissing) expectMissing.insert(pieces[i].hash);
    EXPECT_EQ(hashesOf(missing), expectMissing);
    EXPECT_EQ(found, hashesOf(allOf({&f})).size() - expectMissing.size());
    EXPECT_EQ(cached().size(), found);  // each under the hash of its own bytes
    int opened = 0;
    for (const Left& l : c.left) {
      const int times = fs.count(FsOp::kOpenRead, joinPath({folder, l.name}));
      EXPECT_LE(times, 1) << l.name;
      opened += times;
    }
    EXPECT_EQ(opened > 0, c.read);
  }
}

// A staging file is read after the installed copy, and only while some of the file's chunks
// are still missing (chunks of another file, which nothing here holds, stay missing
// throughout); one that is a link, a folder, or cannot be read is passed over.
TEST_F(SeedTest, StagingFilesAreReadOnlyForWhatTheInstalledCopyLacks) {
  const std::string release = randomBytes(20'000, 13);
  const std::vector<Piece> pieces = cut(release);
  const FileEntry f = entryFor("big.pak", pieces);
  const FileEntry elsewhere = entryFor("else.pak", cut(randomBytes(3'000, 14)));
  const std::string first = stagedBy(f.path, 11), second = stagedBy(f.path, 12);
  struct Case {
    const char* name;
    std::optional<std::string> installed;
    std::function<void()> prepare;
    std::vector<std::string> opened;  // in this order
    bool allFound;
  };
  const Case cases[] = {
      {"the installed copy holds everything",
       release,
       [&] {
         put(first, release);
         put(second, release);
       },
       {installed("big.pak")},
       true},
      {"the installed copy lacks the end; the first staging file holds it",
       release.substr(0, 10'000),
       [&] {
         put(first, release);
         put(second, release);
       },
       {installed("big.pak"), first},
       true},
      {"the first staging file cannot be read",
       std::nullopt,
       [&] {
         put(first, release);
         put(second, release);
         fs.inject(FsOp::kRead, first, test::posixFault(EIO), FaultyFileSystem::kAlways);
       },
       {installed("big.pak"), first, second},
       true},
      {"a link and a folder under staging names",
       std::nullopt,
       [&] {
         put(outside / "big.pak", release);
         put(second + "/inner", release);
         link(outside / "big.pak", first);
       },
       {installed("big.pak")},
       false},
      {"the staging folder cannot be listed",
       std::nullopt,
       [&] {
         put(first, release);
         fs.inject(FsOp::kListDir, joinPath({stageDir()}), test::posixFault(EACCES));
       },
       {installed("big.pak")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAll(cacheDir());
    removeAll(stageDir());
    removeAll(game / "big.pak");
    ASSERT_TRUE(disk.mkdirAll(stageDir(), 0755));
    if (c.installed) put(game / "big.pak", *c.installed);
    fs.clearFaults();
    c.prepare();
    fs.clearCalls();

    std::vector<Chunk> missing = allOf({&f, &elsewhere});
    const std::size_t found = seed({&f, &elsewhere}, kSizes, missing);
    fs.clearFaults();

    std::vector<std::string> opened;
    for (const auto& call : fs.calls()) {
      if (call.op == FsOp::kOpenRead && call.path != installed("else.pak")) {
        opened.push_back(call.path);
      }
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(hashesOf(missing) == hashesOf(allOf({&elsewhere})), c.allFound);
    EXPECT_EQ(cached().size(), found);
  }
  EXPECT_TRUE(exists(outside / "big.pak"));
}

TEST_F(SeedTest, NothingMissingReadsNothing) {
  put(game / "a.pak", randomBytes(5'000, 5));
  const FileEntry f = entryFor("a.pak", cut(randomBytes(5'000, 6)));
  put(stagedBy("a.pak", currentProcessId() + 1), randomBytes(5'000, 6));
  std::vector<Chunk> none;
  EXPECT_EQ(seed({&f}, kSizes, none), 0u);
  EXPECT_EQ(fs.calls(), std::vector<FaultyFileSystem::Call>{});

  // Without the chunker's sizes a file none of whose own chunks is missing has nothing to give.
  const FileEntry other = entryFor("b.pak", cut(randomBytes(3'000, 7)));
  std::vector<Chunk> missing = allOf({&other});
  EXPECT_EQ(seed({&f}, std::nullopt, missing), 0u);
  EXPECT_EQ(fs.count(FsOp::kOpenRead, installed("a.pak")), 0);
}

// Seeding only ever saves a download: a failure leaves the chunks it did not store missing,
// and a failure to store ends it, since the download would meet the same one.
TEST_F(SeedTest, FailuresLeaveChunksMissing) {
  const std::string content = randomBytes(20'000, 8);
  put(game / "a.pak", content);
  const FileEntry f = entryFor("a.pak", cut(content));
  struct Case {
    const char* name;
    FsOp op;
    bool afterFirst;  // the first call passes, the rest fail
    bool someFound;
  };
  const Case cases[] = {
      {"installed copy cannot be opened", FsOp::kOpenRead, false, false},
      {"reading fails part way", FsOp::kRead, true, true},
      {"part file cannot be created", FsOp::kCreate, false, false},
      {"part file cannot be written", FsOp::kWrite, false, false},
      {"chunk cannot be renamed into place", FsOp::kRename, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAll(cacheDir());
    fs.clearFaults();
    fs.clearCalls();
    int calls = 0;
    fs.injectWhile(c.op, "", test::posixFault(EIO),
                   [&calls, &c] { return ++calls > (c.afterFirst ? 1 : 0); });
    std::vector<Chunk> missing = allOf({&f});
    const std::size_t found = seed({&f}, kSizes, missing);
    fs.clearFaults();
    EXPECT_EQ(found > 0, c.someFound);
    EXPECT_EQ(missing.size() + found, allOf({&f}).size());
    EXPECT_EQ(cached().size(), found);
    if (c.op == FsOp::kCreate || c.op == FsOp::kWrite || c.op == FsOp::kRename) {
      const auto log = fs.calls();
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const auto& call) { return call.op == FsOp::kCreate; }),
                1)
          << "the first failure to store ends the seeding";
    }
  }
}

TEST(ChunkCacheStore, StoresBytesOnlyUnderTheirOwnHash) {
  MemoryFileSystem disk;
  const std::string cacheDir = "/tmp/vesk-updater/cache";
  test::FakeClock clock;
  const FileEnv env{disk, clock};
  test::FakeHttpClient client{clock};  // asked for nothing
  const ChunkCache cache(env, client, "", cacheDir);
  const std::string bytes = "chunk bytes";
  const std::string hash = sha256Hex(bytes);
  const std::string other = sha256Hex("other bytes");

  auto wrong = cache.store(other, asBytes(bytes));
  ASSERT_TRUE(wrong) << wrong.error().message();
  EXPECT_FALSE(*wrong);
  auto right = cache.store(hash, asBytes(bytes));
  ASSERT_TRUE(right) << right.error().message();
  EXPECT_TRUE(*right);

  std::vector<std::string> entries;
  for (const auto& [name, path] : filesBelow(disk, cacheDir)) entries.push_back(name);
  EXPECT_EQ(entries, std::vector<std::string>{hash});
  EXPECT_EQ(disk.get(ChunkCache::pathIn(cacheDir, hash)).value_or(""), bytes);
  auto info = disk.stat(ChunkCache::pathIn(cacheDir, hash));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mtime, clock.now());
}

}  // namespace
}  // namespace vesk
