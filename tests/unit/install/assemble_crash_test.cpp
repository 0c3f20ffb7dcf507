// Installing a set of files when the process dies at any moment: a file system that stops
// after its N-th operation (every later call fails and reaches nothing) stands in for a
// process killed there. For every N over a whole update, each installed path must hold
// exactly its old content or its new one (a file new to the folder: nothing or its new
// content), never a part or nothing; and a later run on the real file system completes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "install/staging_line.h"
#include "net/http_client.h"
#include "platform/part_path.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/killer.h"
#include "support/temp_dir.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::FaultyFileSystem;
using test::FsOp;
using test::Killer;
using test::readFile;
using test::writeFile;

// One file of the release: what the folder holds before the update (nullopt: not
// installed) and the chunks whose concatenation is its new content.
struct Target {
  std::string path;
  std::optional<std::string> old;
  std::vector<std::string> chunks;

  std::string fresh() const {
    std::string all;
    for (const std::string& c : chunks) all += c;
    return all;
  }
};

// A changed file of several chunks (one listed twice), one in a new folder, one installed
// for the first time, and one that becomes empty.
const std::vector<Target>& targets() {
  static const std::vector<Target> kTargets = {
      {"data/a.pak",
       "old a, a little longer than the new one ........",
       {"chunk-one|", "chunk-two|", "chunk-one|"}},
      {"data/sub/b.pak", "old b", {std::string(3000, 'b'), "tail of b"}},
      {"new/c.dat", std::nullopt, {"c1-", "c2-"}},
      {"empty.dat", "old content that goes away", {}},
  };
  return kTargets;
}

// Staging on the game folder's volume, or on another one: then renaming a staged file
// into the folder fails with EXDEV and the copying move does the job.
struct Volumes {
  const char* name;
  bool stagingElsewhere;
};

class AssembleCrashTest : public ::testing::Test {
 protected:
  // The folders go on a memory file system where there is one: replacing a file by a rename
  // makes ext4 write the new file's data out at once, which for hundreds of runs on a busy
  // disk takes many seconds. The files and system calls stay real.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
      ::setenv("TMPDIR", "/dev/shm", 1);
    }
  }
  void TearDown() override {
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // A game folder with the old contents and a cache holding every chunk.
  struct World {
    test::TempDir game, work;

    World() {
      for (const Target& t : targets()) {
        if (t.old) writeFile(game / t.path, *t.old);
        for (const std::string& c : t.chunks)
          writeFile(ChunkCache::pathIn(cacheDir(), sha256Hex(c)), c);
      }
    }
    std::string cacheDir() const { return work / "cache"; }
    std::string stageDir() const { return work / "staging"; }
  };

  // Answers EXDEV to renames out of staging, as when staging lies on another volume.
  static void putStagingElsewhere(FaultyFileSystem& fs, const World& w) {
    for (const Target& t : targets()) {
      const std::string staged = uniquePartPath(joinPath({w.stageDir(), manifestToNative(t.path)}));
      fs.inject(FsOp::kRename, staged, test::posixFault(EXDEV), FaultyFileSystem::kAlways);
    }
  }

  // Installs every target in turn through a staging line and stops at the first failure,
  // as the run does. No request is made: every chunk is cached, and a killed file system
  // fails before any.
  Result<void> update(FileSystem& fs, const World& w) {
    const ChunkCache cache{FileEnv{fs, clock_}, *client_, "https://127.0.0.1:1", w.cacheDir()};
    std::vector<FileEntry> files;
    for (const Target& t : targets()) {
      std::vector<Chunk> chunks;
      std::int64_t size = 0;
      for (const std::string& c : t.chunks) {
        chunks.push_back(Chunk{sha256Hex(c), static_cast<std::int64_t>(c.size())});
        size += static_cast<std::int64_t>(c.size());
      }
      files.push_back(FileEntry{t.path, size, sha256Hex(t.fresh()), chunks, ""});
    }
    const UpdatePlan plan = UpdatePlan::of(std::move(files), {}, {});
    StagingLine line(FileEnv{fs, clock_}, cache, GameFolder::at(w.game.path()), w.stageDir(), plan,
                     1);
    line.downloadsEnded();
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
      if (auto r = line.install(i); !r) return r;
    }
    return {};
  }

  // Each target holds its old or its new content, or, when it had none, nothing or the new.
  static void expectOldOrNew(const World& w) {
    for (const Target& t : targets()) {
      SCOPED_TRACE(t.path);
      const std::string path = w.game / t.path;
      if (!test::exists(path)) {
        EXPECT_FALSE(t.old.has_value()) << "an installed file is gone";
        continue;
      }
      const std::string now = readFile(path);
      const bool known = now == t.fresh() || (t.old && now == *t.old);
      EXPECT_TRUE(known) << "holds " << now.size() << " bytes of neither content";
    }
  }

  static void expectNew(const World& w) {
    for (const Target& t : targets()) {
      SCOPED_TRACE(t.path);
      ASSERT_TRUE(test::exists(w.game / t.path));
      EXPECT_TRUE(readFile(w.game / t.path) == t.fresh());
    }
  }

  // Operations that a whole update takes.
  long operationsOfAWholeUpdate(const Volumes& v) {
    World w;
    FaultyFileSystem fs(osFileSystem());
    Killer never(fs, 1L << 40);
    if (v.stagingElsewhere) putStagingElsewhere(fs, w);
    EXPECT_TRUE(update(fs, w).has_value());
    expectNew(w);
    return never.seen();
  }

  std::optional<std::string> oldTmp_;
  test::FakeClock clock_;
  const std::unique_ptr<HttpClient> client_ = makeOsHttpClient(HttpClientOptions{.timeout = 5s});
};

TEST_F(AssembleCrashTest, AKillAtAnyOperationLeavesOldOrNewContentAndTheNextRunCompletes) {
  const Volumes cases[] = {{"staging on the game's volume", false},
                           {"staging on another volume", true}};
  for (const Volumes& v : cases) {
    SCOPED_TRACE(v.name);
    const long total = operationsOfAWholeUpdate(v);
    // Enough points to reach into every step of assembly and of the replacement.
    ASSERT_GE(total, 50);
    RecordProperty(std::string(v.name) + " kill points", static_cast<int>(total));
    long renamesSeen = 0;
    for (long n = 0; n < total; ++n) {
      SCOPED_TRACE("killed after operation " + std::to_string(n));
      World w;
      {
        FaultyFileSystem fs(osFileSystem());
        Killer killer(fs, n);
        if (v.stagingElsewhere) putStagingElsewhere(fs, w);
        auto r = update(fs, w);
        ASSERT_FALSE(r.has_value()) << "the run went on past its death";
        EXPECT_TRUE(killer.killed());
        EXPECT_NE(r.error().message().find("Input/output error"), std::string::npos)
            << r.error().message();
        for (const auto& c : fs.calls()) {
          if (c.op == FsOp::kRename && !c.failed) ++renamesSeen;
        }
      }
      expectOldOrNew(w);
      if (HasFatalFailure() || HasNonfatalFailure()) return;

      // The next run, nothing failing (still across volumes where it was), completes.
      FaultyFileSystem again(osFileSystem());
      if (v.stagingElsewhere) putStagingElsewhere(again, w);
      auto r = update(again, w);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      expectNew(w);
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
    // The kills reached the replacements too, not only the assembly before them.
    EXPECT_GT(renamesSeen, 0);
  }
}

}  // namespace
}  // namespace vesk
