// The release's gzip copies of chunks, and how chunks reach their names: staged, flushed
// at once, renamed, flushed again, and only then named by a manifest.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "common/bytes.h"
#include "common/sha256.h"
#include "net/inflater.h"
#include "platform/file_system.h"
#include "platform/part_path.h"
#include "publish/chunk_store.h"
#include "publish/documents.h"
#include "publish/gzip_copy.h"
#include "publish/release.h"
#include "release/decode.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "unit/publish/publish_fixture.h"

namespace vesk::publish {
namespace {

using test::readFile;
using test::writeFile;

// With chunks of at most 64 KiB, the 150'000-byte files below split into three or more, while the
// 3000-byte text of a later test is under the minimum and stays whole.
const ChunkSizes kSmall{4096, 16384, 65536};

// The fixture's options already ask for compression; tests that want no copies reset
// compressLevel.
ReleaseOptions options(const test::TempDir& dir, const std::string& root,
                       const std::string& version) {
  auto o = test::releaseOptions(dir / "src", root, version);
  o.chunkSizes = kSmall;
  return o;
}

// Every run gets a clock of its own, so time that passes in one release does not carry over to the
// next.
Result<ReleaseSummary> publish(FileSystem& fs, const ReleaseOptions& o) {
  test::FakeClock clock;
  return publishRelease(fs, clock, o, nullptr);
}

// ASSERT cannot be used in a function that returns a value, so a manifest that fails to decode is
// recorded as a failure and an empty one is returned for the caller to go on with.
Manifest manifestOf(const std::string& root, const std::string& version) {
  auto m = decodeManifest(readFile(root + "/manifest-" + version + ".json"));
  EXPECT_TRUE(m) << m.error().message();
  return m ? *m : Manifest{};
}

// A file's chunks as comparable values.
std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> chunksOf(const FileEntry& f) {
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
  for (const auto& c : f.chunks) out.emplace_back(c.sha256, c.size, c.compressedSize);
  return out;
}

// What the updater makes of a copy: zlib, gzip format, one stream, nothing after it.
std::optional<std::string> inflate(const std::string& copy) {
  Inflater inflater(Inflater::Format::kGzip, "copy");
  std::string out;
  auto r = inflater.feed(copy, [&](std::string_view piece) -> Result<void> {
    out += piece;
    return {};
  });
  // A copy that is cut short never reaches finished(), and bytes after the stream count as unused
  // input. Both give nullopt, so neither can pass for a good copy.
  if (!r || !inflater.finished() || inflater.unusedInput() != 0) return std::nullopt;
  return out;
}

TEST(Copies, WrittenForChunksThatShrinkAndListedInTheManifest) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool anyCopy;
  };
  const Case cases[] = {
      {"compressible and incompressible files",
       {{"text.cfg", test::compressibleBytes(150'000, 1)},
        {"art.png", test::randomBytes(150'000, 2)},
        {"tiny.txt", "abc"}},
       true},
      // Nothing shrinks: no copies, and the manifest does not speak of compression.
      {"only incompressible files",
       {{"art.png", test::randomBytes(150'000, 2)}, {"tiny.txt", "abc"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [path, content] : c.files) writeFile(dir / ("src/" + path), content);
    auto s = publish(osFileSystem(), options(dir, dir / "root", "1"));
    ASSERT_TRUE(s) << s.error().message();
    Manifest m = manifestOf(dir / "root", "1");
    EXPECT_EQ(m.compression.has_value(), c.anyCopy);
    if (c.anyCopy) {
      EXPECT_EQ(m.compression->encoding, "gzip");
    }

    std::size_t copies = 0;
    for (const auto& f : m.files) {
      // Random bytes do not shrink, and for "abc" the 18 bytes of gzip header and trailer alone
      // are more than the content. That leaves text.cfg as the one file whose chunks get copies.
      const bool compressible = f.path == "text.cfg";
      for (const auto& chunk : f.chunks) {
        SCOPED_TRACE(f.path + " " + chunk.sha256);
        const std::string raw = readFile(chunkPath(dir / "root", chunk.sha256));
        const bool hasCopy = test::exists(copyPath(dir / "root", chunk.sha256));
        EXPECT_EQ(hasCopy, compressible);
        // A compressedSize of 0 means that the chunk has no copy; it has to agree with what is on
        // disk.
        EXPECT_EQ(chunk.compressedSize > 0, compressible);
        if (!hasCopy) continue;
        ++copies;
        const std::string copy = readFile(copyPath(dir / "root", chunk.sha256));
        EXPECT_EQ(chunk.compressedSize, static_cast<std::int64_t>(copy.size()));
        // Multiplying both sides keeps the comparison in whole numbers, with no rounding at the
        // margin.
        EXPECT_LE(copy.size() * 100, raw.size() * kCopyMarginPercent);
        EXPECT_EQ(inflate(copy), raw);
      }
    }
    // The loop counts chunk entries and the summary counts copies, so the two agree only while no
    // chunk occurs twice in these files.
    EXPECT_EQ(s->copies, copies);
    EXPECT_EQ(copies > 0, c.anyCopy);
  }
}

TEST(Copies, NoCompressWritesWhatAPublisherWithoutCopiesWrote) {
  test::TempDir dir;
  writeFile(dir / "src/text.cfg", test::compressibleBytes(150'000, 1));
  writeFile(dir / "src/art.png", test::randomBytes(100'000, 2));
  auto withCopies = options(dir, dir / "gz", "1");
  auto without = options(dir, dir / "raw", "1");
  without.compressLevel.reset();
  ASSERT_TRUE(publish(osFileSystem(), withCopies));
  auto s = publish(osFileSystem(), without);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->copies, 0u);

  // The same manifest less the copies, byte for byte, and the same chunks less the copies.
  Manifest m = manifestOf(dir / "gz", "1");
  ASSERT_TRUE(m.compression);
  // Takes out everything that compression adds to the manifest, the header field and each chunk's
  // size, and encodes the rest again. Equal bytes then show that copies change nothing else, chunk
  // boundaries included.
  m.compression.reset();
  for (auto& f : m.files) {
    for (auto& c : f.chunks) c.compressedSize = 0;
  }
  EXPECT_EQ(readFile(dir / "raw/manifest-1.json"), manifestJson(m));
  std::set<std::string> rawChunks;
  for (const auto& name : test::chunkFiles(dir / "gz")) {
    // The store lists copies next to their chunks, told apart by the ".gz" ending.
    if (!name.ends_with(".gz")) rawChunks.insert(name);
  }
  EXPECT_EQ(test::chunkFiles(dir / "raw"), rawChunks);
}

TEST(Copies, AStoreWithoutCopiesGainsThemAndStoredCopiesAreReused) {
  test::TempDir dir;
  writeFile(dir / "src/text.cfg", test::compressibleBytes(150'000, 1));
  // The same content twice: one chunk list, compressed once.
  writeFile(dir / "src/again.cfg", test::compressibleBytes(150'000, 1));
  auto o = options(dir, dir / "root", "1");
  o.compressLevel.reset();
  ASSERT_TRUE(publish(osFileSystem(), o));
  ASSERT_FALSE(std::ranges::any_of(test::chunkFiles(dir / "root"),
                                   [](const std::string& n) { return n.ends_with(".gz"); }));

  // No fault is injected here; the wrapper serves only to record which paths are created.
  test::FaultyFileSystem fs(osFileSystem());
  o = options(dir, dir / "root", "2");
  auto two = publish(fs, o);
  ASSERT_TRUE(two) << two.error().message();
  // Release 1 stored the raw chunks, so release 2 adds copies and no chunk counts as new.
  EXPECT_EQ(two->newChunks, 0u);
  Manifest m2 = manifestOf(dir / "root", "2");
  ASSERT_TRUE(m2.compression);
  ASSERT_EQ(m2.files.size(), 2u);
  EXPECT_EQ(chunksOf(m2.files[0]), chunksOf(m2.files[1]));
  // Both files list the same chunks, and a shared copy is counted once, so the total is one file's
  // chunk count and not two.
  EXPECT_EQ(two->copies, m2.files[0].chunks.size());
  for (const auto& c : m2.files[0].chunks) {
    SCOPED_TRACE(c.sha256);
    EXPECT_GT(c.compressedSize, 0);
    // Written once though two files use it, and no chunk written again.
    const std::string staged = stagingDir(dir / "root", currentProcessId());
    EXPECT_EQ(fs.count(test::FsOp::kCreate, staged + "/" + c.sha256 + ".gz"), 1);
    EXPECT_EQ(fs.count(test::FsOp::kCreate, staged + "/" + c.sha256), 0);
  }

  // A third release finds the copies in the store and writes nothing.
  fs.clearCalls();
  // Only the version changes, so every chunk and copy that this release needs is already in the
  // store.
  o.version = "3";
  ASSERT_TRUE(publish(fs, o));
  const std::string staged = stagingDir(dir / "root", currentProcessId());
  for (const auto& call : fs.calls()) {
    if (call.op != test::FsOp::kCreate) continue;
    // Creating files elsewhere is fine, since the new release still needs its manifest. What must
    // not happen is a create in the staging folder or directly under chunks/.
    EXPECT_NE(call.path.rfind(staged, 0), 0u) << call.path;
    EXPECT_NE(call.path.rfind(dir / "root/chunks/", 0), 0u) << call.path;
  }
  Manifest m3 = manifestOf(dir / "root", "3");
  EXPECT_EQ(chunksOf(m3.files[0]), chunksOf(m2.files[0]));
}

// The order that keeps a named chunk complete and a named release whole, seen from the
// flushes: at the first, every new chunk and copy is staged and none named; at the last,
// all are named and no manifest is written yet. A failed flush names nothing more.
TEST(Copies, ChunksAreFlushedBeforeTheirNamesAndNamedBeforeTheManifest) {
  test::TempDir dir;
  writeFile(dir / "src/text.cfg", test::compressibleBytes(150'000, 1));
  writeFile(dir / "src/art.png", test::randomBytes(100'000, 2));
  const std::string root = dir / "root";
  const std::string staging = stagingDir(root, currentProcessId());

  struct Seen {
    std::size_t staged = 0, named = 0;
    bool manifest = false;
  };
  auto look = [&] {
    Seen s;
    std::error_code ec;
    // Once the staging folder is gone, the error_code overload yields an empty range and a count
    // of 0, where the plain one would throw inside the flush callback.
    for (const auto& e : std::filesystem::directory_iterator(staging, ec)) {
      (void)e;
      ++s.staged;
    }
    s.named = test::chunkFiles(root).size();
    s.manifest = test::exists(root + "/manifest-1.json") || test::exists(root + "/index.json");
    return s;
  };

  std::vector<Seen> seen;
  auto o = options(dir, root, "1");
  // Stands in for the real flush and takes a snapshot at each call, which makes the order of
  // staging, renaming and writing the manifest visible from outside.
  o.flushFileSystem = [&](const std::string&) -> Result<void> {
    seen.push_back(look());
    return {};
  };
  ASSERT_TRUE(publish(osFileSystem(), o));
  const std::size_t files = test::chunkFiles(root).size();
  // At least one flush must come before the renames and one after. The checks look at the first
  // and the last, so further flushes between them would be accepted.
  ASSERT_GE(seen.size(), 2u);
  // chunkFiles includes the ".gz" names, so this covers the copies as well as the chunks.
  EXPECT_EQ(seen.front().staged, files);
  EXPECT_EQ(seen.front().named, 0u);
  EXPECT_EQ(seen.back().staged, 0u);
  EXPECT_EQ(seen.back().named, files);
  for (const auto& s : seen) EXPECT_FALSE(s.manifest);
  EXPECT_FALSE(test::exists(staging));

  // Failing call 1 stops the release before the renames, and failing call 2 stops it between the
  // renames and the manifest.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    test::TempDir other;
    writeFile(other / "src/text.cfg", test::compressibleBytes(150'000, 3));
    auto f = test::releaseOptions(other / "src", other / "root", "1");
    f.chunkSizes = kSmall;
    int calls = 0;
    f.flushFileSystem = [&](const std::string& path) -> Result<void> {
      if (++calls == failing) return fail("syncfs " + path + ": Input/output error");
      return {};
    };
    auto r = publish(osFileSystem(), f);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Input/output error"), std::string::npos);
    // Before the renames nothing is named; after them every name is complete, but no
    // manifest or index names the release, and no staging folder is left.
    EXPECT_EQ(test::chunkFiles(other / "root").empty(), failing == 1);
    EXPECT_FALSE(test::exists(other / "root/manifest-1.json"));
    EXPECT_FALSE(test::exists(other / "root/index.json"));
    EXPECT_FALSE(test::exists(stagingDir(other / "root", currentProcessId())));
  }
}

TEST(Copies, AFailedWriteLeavesNothingNamed) {
  test::TempDir dir;
  const std::string text = test::compressibleBytes(3000, 1);  // one chunk
  writeFile(dir / "src/text.cfg", text);
  // The text is a single chunk, so the hash of the whole content is the chunk's name, and the
  // paths to fail can be worked out before publishing.
  const std::string staged = stagingDir(dir / "root", currentProcessId()) + "/" + sha256Hex(text);
  // Both rounds use the same root, so the second also relies on the first having left no chunk
  // behind that would be reused.
  for (const std::string& path : {staged, staged + ".gz"}) {
    SCOPED_TRACE(path);
    test::FaultyFileSystem fs(osFileSystem());
    fs.inject(test::FsOp::kWrite, path, test::posixFault(ENOSPC));
    auto r = publish(fs, options(dir, dir / "root", "1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "write " + path + ": No space left on device");
    EXPECT_TRUE(test::chunkFiles(dir / "root").empty());
    EXPECT_FALSE(test::exists(dir / "root/manifest-1.json"));
    EXPECT_FALSE(test::exists(stagingDir(dir / "root", currentProcessId())));
  }
}

// A run that was killed leaves its staging folder; the next run removes it unless its
// process still runs.
TEST(Copies, StagingFoldersOfEndedRunsAreRemoved) {
  // The child ends at once, with _exit so that it runs none of the test program's exit handlers.
  // It has to be waited for: until then it remains a zombie whose id still counts as an existing
  // process.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

  test::TempDir dir;
  writeFile(dir / "src/a.txt", "a");
  struct Case {
    const char* name;
    unsigned long owner;
    bool removed;
  };
  // The second row carries this process's own id, the very folder name the coming run will use, so
  // the leftover must not get in its way. The parent is a handy example of another process that is
  // alive during the test.
  const Case cases[] = {
      {"an ended process", static_cast<unsigned long>(ended), true},
      {"an earlier process with this one's id", currentProcessId(), true},
      {"a process that runs", static_cast<unsigned long>(::getppid()), false},
  };
  for (const auto& c : cases) writeFile(stagingDir(dir / "root", c.owner) + "/abc", "partial");
  // Has the shape of a staging folder but no process id in its name, so the clean-up must leave it
  // alone.
  writeFile(dir / "root/chunks.notanumber.part/keep", "not ours");
  ASSERT_TRUE(publish(osFileSystem(), options(dir, dir / "root", "1")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::exists(stagingDir(dir / "root", c.owner)), !c.removed);
  }
  EXPECT_TRUE(test::exists(dir / "root/chunks.notanumber.part/keep"));
}

TEST(Copies, CompressLevelIsChecked) {
  test::TempDir dir;
  writeFile(dir / "src/a.txt", "a");
  for (int level : {0, 13}) {
    SCOPED_TRACE(level);
    auto o = options(dir, dir / "root", "1");
    o.compressLevel = level;
    auto r = publish(osFileSystem(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "compress level " + std::to_string(level) + " is not between 1 and 12");
    // The level is refused before anything is written; not even the root folder is made.
    EXPECT_FALSE(test::exists(dir / "root"));
  }
}

// A chunk whose bytes are spread evenly is not worth compressing; one with a skewed spread is.
TEST(Copies, ByteEntropy) {
  // Empty input has no byte frequencies to divide by its length, so the result is defined as 0.
  EXPECT_EQ(byteEntropy({}), 0.0);
  const std::string one(1000, 'x');
  // One value with probability 1 carries no information: log2(1) is 0.
  EXPECT_NEAR(byteEntropy(asBytes(one)), 0.0, 1e-9);
  std::string all;
  // The cast keeps the low eight bits, so each of the 256 values occurs four times. Each then has
  // probability 1/256, and the entropy is log2(256) = 8 bits, the highest a byte can have.
  for (int i = 0; i < 256 * 4; ++i) all += static_cast<char>(i);
  EXPECT_DOUBLE_EQ(byteEntropy(asBytes(all)), 8.0);
  // 4 bits per byte is what 16 equally likely values would give, half of what a byte can hold.
  EXPECT_NEAR(byteEntropy(asBytes(test::compressibleBytes(100'000, 1))), 4.0, 0.01);
  // A random sample of limited length falls slightly short of 8 bits, so the threshold has to lie
  // below 8 for such data to be recognised as incompressible.
  EXPECT_GE(byteEntropy(asBytes(test::randomBytes(100'000, 1))), kIncompressibleBitsPerByte);
}

}  // namespace
}  // namespace vesk::publish
