// The updater replacing its own executable: only the running file's path is written, and it
// holds the whole old or the whole new executable whatever fails and wherever the process
// dies. The executables here are plain files and the check that a new one starts is a
// stand-in; the end-to-end suites run real ones. The updates run on a file system in memory,
// but for the kill points, which look at what the real disk holds after each kill.
#include "driver/self_update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/sha256.h"
#include "common/working_area.h"
#include "net/chunk_url.h"
#include "platform/whole_file.h"
#include "support/capture_console.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/faulty_file_system.h"
#include "support/killer.h"
#include "support/memory_file_system.h"
#include "support/random_bytes.h"
#include "support/stop_only_ticker.h"
#include "support/temp_dir.h"
#include "transfer/chunk_cache.h"

namespace vesk {
namespace {

using test::FaultyFileSystem;
using test::FsOp;

constexpr std::size_t kChunk = 1000;

// Where a World's files are: a file system in memory, or the real disk.
enum class On { kMemory, kDisk };

// A game folder whose running executable is oldExe, and a manifest whose self carries
// newExe in chunks that the server has.
struct World {
  std::unique_ptr<test::MemoryFileSystem> memory;  // kMemory
  std::unique_ptr<test::TempDir> realGame, realTemp;  // kDisk
  FileSystem& disk;
  const std::string gameDir, tempDir;
  test::CaptureConsole console;
  test::FakeClock clock;
  test::FakeHttpClient http{clock};
  const std::string oldExe = test::randomBytes(3500, 1);
  const std::string newExe = test::randomBytes(4200, 2);
  const std::string exe = gameDir + "/vesk-updater";
  Manifest man;
  std::vector<std::string> checked;  // the paths the stand-in check was given
  std::string reports = "1.0.4";

  explicit World(On on = On::kMemory)
      : memory(on == On::kMemory ? std::make_unique<test::MemoryFileSystem>() : nullptr),
        realGame(on == On::kDisk ? std::make_unique<test::TempDir>() : nullptr),
        realTemp(on == On::kDisk ? std::make_unique<test::TempDir>() : nullptr),
        disk(memory ? static_cast<FileSystem&>(*memory) : osFileSystem()),
        gameDir(realGame ? realGame->path() : "/games/vesk"),
        tempDir(realTemp ? realTemp->path() : "/tmp") {
    EXPECT_TRUE(ensureDir(disk, gameDir));
    writeFile(exe, oldExe);
    SelfInfo self{"1.0.4", "bin/updater.exe", sha256Hex(newExe),
                  static_cast<std::int64_t>(newExe.size())};
    for (std::size_t at = 0; at < newExe.size(); at += kChunk) {
      const std::string piece = newExe.substr(at, kChunk);
      self.chunks.push_back({sha256Hex(piece), static_cast<std::int64_t>(piece.size())});
      http.serve(chunkURL("https://updates.test", self.chunks.back().sha256), test::bodyOf(piece));
    }
    man.version = "2.4.1";
    man.self = self;
  }

  SelfUpdateEnv env(SwapMode mode) {
    return SelfUpdateEnv{exe, mode, [this](const std::string& path) -> Result<std::string> {
                           checked.push_back(path);
                           return reports;
                         }};
  }

  Result<bool> update(FileSystem& fs, const SelfUpdateEnv& self) {
    RunContext ctx{Settings{"https://updates.test", "1.0.3", "", 6, {}},
                   WorkingArea::under(tempDir),
                   GameFolder::at(gameDir),
                   fs,
                   clock,
                   console,
                   http,
                   [] { return std::make_shared<test::StopOnlyTicker>(); }};
    (void)ensureDir(fs, ctx.area.cacheDir);
    (void)ensureDir(fs, ctx.area.stageDir);
    const ChunkCache cache(FileEnv{fs, clock}, http, ctx.settings.baseURL, ctx.area.cacheDir);
    return updateSelf(ctx, cache, man, self);
  }
  Result<bool> update(const SelfUpdateEnv& self) { return update(disk, self); }

  void writeFile(const std::string& path, const std::string& content) {
    auto file = disk.create(path);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE((*file)->write(asBytes(content)));
    ASSERT_TRUE((*file)->close());
  }
  std::string readFile(const std::string& path) {
    auto content = readWholeFile(disk, path);
    EXPECT_TRUE(content) << content.error().message();
    return content ? *content : std::string();
  }
  bool exists(const std::string& path) { return disk.stat(path).has_value(); }

  // Whatever is in the game folder besides the executable.
  std::vector<std::string> besides() {
    std::vector<std::string> out;
    auto entries = disk.listDir(gameDir);
    EXPECT_TRUE(entries) << entries.error().message();
    for (const DirEntry& e : entries ? *entries : std::vector<DirEntry>{}) {
      if (e.name != "vesk-updater") out.push_back(e.name);
    }
    return out;
  }
};

TEST(SelfUpdate, ReplacesTheRunningFileOnlyAfterCheckingTheNewOne) {
  for (SwapMode mode : {SwapMode::kOneRename, SwapMode::kAsideFirst}) {
    SCOPED_TRACE(mode == SwapMode::kOneRename ? "one rename" : "aside first");
    World t;
    auto r = t.update(t.env(mode));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(t.readFile(t.exe) == t.newExe);
    EXPECT_EQ(t.checked, std::vector<std::string>{t.exe + kNewExecutableSuffix});
    EXPECT_EQ(t.console.lines(),
              (std::vector<std::string>{"Updating the updater: 1.0.3 -> 1.0.4",
                                        "Downloading chunks: 0/5", "Downloading chunks: 5/5",
                                        "Updated the updater to 1.0.4; it runs from the next start"}));
    // self.path named another file: it only says which entry is the updater.
    EXPECT_FALSE(t.exists(t.gameDir + "/bin"));
    if (mode == SwapMode::kAsideFirst) {
      EXPECT_TRUE(t.readFile(t.exe + kOldExecutableSuffix) == t.oldExe);
      clearSelfUpdateLeftovers({t.disk, t.clock}, t.exe);
    }
    EXPECT_EQ(t.besides(), std::vector<std::string>{});
    auto info = t.disk.stat(t.exe);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->mode & 0100, 0100u) << "the owner may run it";
  }
}

TEST(SelfUpdate, NothingToDoWithoutChunksOrWhenCurrent) {
  struct Case {
    const char* name;
    std::function<void(World&)> set;
  };
  const Case cases[] = {
      {"no self", [](World& t) { t.man.self.reset(); }},
      {"self without chunks", [](World& t) { t.man.self->chunks.clear(); }},
      {"the running executable is the release's",
       [](World& t) { t.writeFile(t.exe, t.newExe); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    c.set(t);
    const std::string before = t.readFile(t.exe);
    auto r = t.update(t.env(SwapMode::kOneRename));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r);
    EXPECT_TRUE(t.readFile(t.exe) == before);
    EXPECT_EQ(t.console.text(), "");
    EXPECT_TRUE(t.checked.empty());
    EXPECT_TRUE(t.http.requests().empty());
  }
}

// Each failure names its cause and leaves the old executable, with nothing beside it.
TEST(SelfUpdate, AFailureLeavesTheOldExecutable) {
  struct Case {
    const char* name;
    SwapMode mode;
    std::function<void(World&, FaultyFileSystem&)> set;
    std::string error;  // the whole message, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"a chunk the server does not have", SwapMode::kOneRename,
       [](World& t, FaultyFileSystem&) {
         const std::string url = chunkURL("https://updates.test", t.man.self->chunks[1].sha256);
         t.http.serve(url, test::statusOnly(404, "Not Found"));
       },
       "GET https://updates.test/chunks/..."},
      {"chunks that do not make the digest", SwapMode::kOneRename,
       [](World& t, FaultyFileSystem&) { std::swap(t.man.self->chunks[0], t.man.self->chunks[1]); },
       "file vesk-updater hash mismatch"},
      {"a size other than the release's", SwapMode::kOneRename,
       [](World& t, FaultyFileSystem&) { t.man.self->size += 1; },
       "the new updater has 4200 bytes, the release names 4201"},
      {"an executable that does not start", SwapMode::kOneRename,
       [](World& t, FaultyFileSystem&) { t.reports.clear(); },
       "the new updater reports version , the release names 1.0.4"},
      {"another version", SwapMode::kOneRename,
       [](World& t, FaultyFileSystem&) { t.reports = "1.0.3"; },
       "the new updater reports version 1.0.3, the release names 1.0.4"},
      {"a swap that fails", SwapMode::kOneRename,
       [](World& t, FaultyFileSystem& fs) {
         fs.inject(FsOp::kRename, t.exe + kNewExecutableSuffix, test::posixFault(EIO),
                   FaultyFileSystem::kAlways);
       },
       "rename ..."},
      {"the new one refused the running path after the old went aside", SwapMode::kAsideFirst,
       [](World& t, FaultyFileSystem& fs) {
         fs.inject(FsOp::kRename, t.exe + kNewExecutableSuffix, test::posixFault(EIO),
                   FaultyFileSystem::kAlways);
       },
       "rename ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    FaultyFileSystem fs(t.disk);
    c.set(t, fs);
    auto r = t.update(fs, t.env(c.mode));
    ASSERT_FALSE(r);
    const std::string& msg = r.error().message();
    if (c.error.ends_with("...")) {
      EXPECT_EQ(msg.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.error);
    }
    EXPECT_TRUE(t.readFile(t.exe) == t.oldExe);
    EXPECT_EQ(t.besides(), std::vector<std::string>{});
  }
}

// The process killed after each file operation of a self-update in turn: the executable's
// file is always whole, the old or the new, and the next run completes the update and
// leaves nothing beside it.
// Killed after each file operation in turn. With one rename the file at the running path is
// always whole, old or new. Renaming aside first (Windows) has one moment, between its two
// renames, when the path is empty and the whole old executable is beside it: that is all
// that may be seen besides old or new.
TEST(SelfUpdate, KilledAtAnyOperationTheExecutableStaysWhole) {
  for (SwapMode mode : {SwapMode::kOneRename, SwapMode::kAsideFirst}) {
    SCOPED_TRACE(mode == SwapMode::kOneRename ? "one rename" : "aside first");
    bool completed = false;
    for (long alive = 0; !completed; ++alive) {
      SCOPED_TRACE("killed after " + std::to_string(alive) + " operations");
      ASSERT_LT(alive, 500) << "the update never completed";
      World t(On::kDisk);
      FaultyFileSystem fs(osFileSystem());
      test::Killer killer(fs, alive);
      auto r = t.update(fs, t.env(mode));
      completed = !killer.killed();
      if (!t.exists(t.exe)) {
        ASSERT_EQ(mode, SwapMode::kAsideFirst) << "the executable is gone";
        ASSERT_TRUE(t.readFile(t.exe + kOldExecutableSuffix) == t.oldExe);
        continue;  // the player puts it back; no updater is left to run
      }
      const std::string now = t.readFile(t.exe);
      ASSERT_TRUE(now == t.oldExe || now == t.newExe) << "the executable is torn";
      if (completed) {
        ASSERT_TRUE(r && *r);
      }

      // The next run, on the real file system.
      clearSelfUpdateLeftovers({osFileSystem(), t.clock}, t.exe);
      auto next = t.update(t.env(mode));
      ASSERT_TRUE(next) << next.error().message();
      EXPECT_TRUE(t.readFile(t.exe) == t.newExe);
      // Renamed aside, the old one stays until the run after (Windows cannot remove it while
      // it runs).
      clearSelfUpdateLeftovers({osFileSystem(), t.clock}, t.exe);
      EXPECT_EQ(t.besides(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace vesk
