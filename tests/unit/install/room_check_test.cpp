#include "install/room_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/path.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace vesk {

void PrintTo(const VolumeNeed& v, std::ostream* os) {
  *os << "{" << v.folder << ", needed " << v.needed << ", available " << v.available << "}";
}

namespace {

using test::FaultyFileSystem;
using test::FsOp;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

Chunk chunk(const std::string& hash, std::int64_t size) {
  return Chunk{hash, size, 0};
}

// Three changed files: a (10000 bytes, 12 KiB in blocks), data/b (5000, 8 KiB) and
// data/new/c (2000, 4 KiB), in a folder not made yet. b and c share the chunk "s", which
// therefore goes through the cache; "a" and "b1" go straight into staging files.
std::vector<FileEntry> changedFiles() {
  return {
      FileEntry{"a", 10000, "", {chunk("a0", 10000)}, ""},
      FileEntry{"data/b", 5000, "", {chunk("b1", 3000), chunk("s0", 2000)}, ""},
      FileEntry{"data/new/c", 2000, "", {chunk("s0", 2000)}, ""},
  };
}

const std::vector<Chunk> kAllPending = {{"a0", 10000, 0}, {"b1", 3000, 0}, {"s0", 2000, 0}};

// The room each case needs, in blocks, before the margin.
constexpr std::uint64_t kStaged = (12 + 8 + 4) * kKiB;  // every changed file, whole
constexpr std::uint64_t kShared = 4 * kKiB;             // "s0" in the cache

class RoomNeeded : public ::testing::Test {
 protected:
  RoomNeeded() {
    EXPECT_TRUE(disk_.mkdirAll(game_ + "/data", 0755));
    fs_.fakeVolume(game_, {1, 100 * kMiB});
    area_ = WorkingArea::under(joinPath({dir_, "tmp"}));
    for (const std::string& d : {area_.stageDir, area_.cacheDir}) {
      EXPECT_TRUE(disk_.mkdirAll(d, 0755));
    }
  }

  // The old copies of a and data/b, as large as the new ones.
  void installOld() {
    ASSERT_TRUE(disk_.put(game_ + "/a", std::string(10000, 'o')));
    ASSERT_TRUE(disk_.put(game_ + "/data/b", std::string(5000, 'o')));
  }

  test::MemoryFileSystem disk_;
  const std::string dir_ = joinPath({"/", "room"});
  const std::string game_ = joinPath({dir_, "game"});
  FaultyFileSystem fs_{disk_};
  WorkingArea area_;
};

// Per volume: the staged files where the staging folder is, the cache's chunks where the
// cache is, and across volumes the copies installed one by one beside the old files.
TEST_F(RoomNeeded, CountsWhatEachVolumeReceives) {
  enum class Temp { kGameVolume, kOwnVolume, kUnqueryable };
  struct Case {
    const char* name;
    Temp temp;
    bool old;              // old copies installed, as large as the new
    bool dataVolume;       // game/data is a volume of its own
    bool gameUnqueryable;  // the game folder's volume cannot be queried
    std::vector<Chunk> pending;
    std::unordered_set<std::string> keep;
    std::optional<std::uint64_t> game, temp_, data;  // needs, margin excluded; none: not listed
  };
  const Case cases[] = {
      {"one volume: staged files and cached chunks add up",
       Temp::kGameVolume,
       true,
       false,
       false,
       kAllPending,
       {},
       kStaged + kShared,
       {},
       {}},
      {"staging elsewhere, nothing installed: every copy stays",
       Temp::kOwnVolume,
       false,
       false,
       false,
       kAllPending,
       {},
       kStaged,
       kStaged + kShared,
       {}},
      {"staging elsewhere, old copies as large: the largest file at once",
       Temp::kOwnVolume,
       true,
       false,
       false,
       kAllPending,
       {},
       12 * kKiB,
       kStaged + kShared,
       {}},
      {"a chunk the cache keeps goes through it",
       Temp::kOwnVolume,
       true,
       false,
       false,
       kAllPending,
       {"a0"},
       12 * kKiB,
       kStaged + kShared + 12 * kKiB,
       {}},
      {"chunks already cached cost the cache nothing",
       Temp::kOwnVolume,
       true,
       false,
       false,
       {{"b1", 3000, 0}},
       {},
       12 * kKiB,
       kStaged,
       {}},
      {"a data folder on a volume of its own",
       Temp::kOwnVolume,
       true,
       true,
       false,
       kAllPending,
       {},
       12 * kKiB,
       kStaged + kShared,
       8 * kKiB},
      {"the temp volume unqueryable: the game's counted as if apart",
       Temp::kUnqueryable,
       false,
       false,
       false,
       kAllPending,
       {},
       kStaged,
       {},
       {}},
      {"the game's volume unqueryable",
       Temp::kOwnVolume,
       false,
       false,
       true,
       kAllPending,
       {},
       {},
       kStaged + kShared,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem fs(disk_);
    fs.fakeVolume(game_, {1, 100 * kMiB});
    if (c.temp == Temp::kGameVolume) fs.fakeVolume(area_.tempRoot, {1, 100 * kMiB});
    if (c.temp == Temp::kOwnVolume) fs.fakeVolume(area_.tempRoot, {2, 50 * kMiB});
    if (c.temp == Temp::kUnqueryable) {
      fs.inject(FsOp::kVolumeSpace, area_.tempRoot, test::posixFault(EACCES),
                FaultyFileSystem::kAlways);
      fs.inject(FsOp::kVolumeSpace, area_.stageDir, test::posixFault(EACCES),
                FaultyFileSystem::kAlways);
      fs.inject(FsOp::kVolumeSpace, area_.cacheDir, test::posixFault(EACCES),
                FaultyFileSystem::kAlways);
    }
    if (c.dataVolume) fs.fakeVolume(game_ + "/data", {3, 7 * kMiB});
    if (c.gameUnqueryable) {
      for (const std::string& dir : {game_, game_ + "/data"}) {
        fs.inject(FsOp::kVolumeSpace, dir, test::posixFault(EIO), FaultyFileSystem::kAlways);
      }
    }
    for (const char* f : {"a", "data/b"}) (void)disk_.remove(game_ + "/" + f);
    if (c.old) installOld();

    std::vector<VolumeNeed> want;
    if (c.game) want.push_back({game_, *c.game + kRoomMargin, 100 * kMiB});
    if (c.temp_) want.push_back({area_.tempRoot, *c.temp_ + kRoomMargin, 50 * kMiB});
    if (c.data) want.push_back({game_ + "/data", *c.data + kRoomMargin, 7 * kMiB});
    EXPECT_EQ(roomNeeded(fs, game_, area_, UpdatePlan::of(changedFiles(), c.pending, c.keep)),
              want);
  }
}

// Growing files across volumes add up even where old copies are replaced: the old space
// comes back only at each rename, after that file's copy has been written.
TEST_F(RoomNeeded, CopiesAcrossVolumesCountOldSpaceOnlyOnceReplaced) {
  fs_.fakeVolume(area_.tempRoot, {2, 50 * kMiB});
  ASSERT_TRUE(disk_.put(game_ + "/a", std::string(4096, 'o')));       // 12 KiB replaces 4 KiB
  ASSERT_TRUE(disk_.put(game_ + "/data/b", std::string(9000, 'o')));  // 8 replaces 8 (and a bit)
  // a: 12 KiB at once, then 12 - 4 = 8 stay; b: 8 + 8 = 16 at once, then 16 - 8 = 8 stay;
  // c: 8 + 4 = 12.
  const auto needs = roomNeeded(fs_, game_, area_, UpdatePlan::of(changedFiles(), kAllPending, {}));
  ASSERT_FALSE(needs.empty());
  EXPECT_EQ(needs[0].folder, game_);
  EXPECT_EQ(needs[0].needed, 16 * kKiB + kRoomMargin);
}

// A run is refused on the first volume short of room, game folder first, with both figures
// rounded so that they never read the same; exactly enough room passes.
TEST_F(RoomNeeded, RefusesOnlyAVolumeShortOfRoom) {
  const std::uint64_t gameNeed = kStaged + kRoomMargin;            // staging elsewhere
  const std::uint64_t tempNeed = kStaged + kShared + kRoomMargin;  // 4.03 MiB
  struct Case {
    const char* name;
    std::uint64_t gameFree, tempFree;
    std::string error;  // empty: the run goes ahead
  };
  const Case cases[] = {
      {"both fit exactly", gameNeed, tempNeed, ""},
      {"the temp volume a byte short", gameNeed, tempNeed - 1,
       "not enough free space on " + area_.tempRoot + ": 4.1 MB needed, 4.0 MB free"},
      {"both short: the game folder named", 3 * kMiB + 5 * kKiB, 0,
       "not enough free space on " + game_ + ": 4.1 MB needed, 3.0 MB free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem fs(disk_);
    fs.fakeVolume(game_, {1, c.gameFree});
    fs.fakeVolume(area_.tempRoot, {2, c.tempFree});
    auto r = checkRoom(fs, game_, area_, UpdatePlan::of(changedFiles(), kAllPending, {}));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ReadableSize, ShowsMegabytesBelowAGigabyteAndRoundsAsAsked) {
  struct Case {
    std::uint64_t bytes;
    const char* up;
    const char* down;
  };
  const Case cases[] = {
      {0, "0.0 MB", "0.0 MB"},
      {1, "0.1 MB", "0.0 MB"},
      {kMiB, "1.0 MB", "1.0 MB"},
      {kMiB + 1, "1.1 MB", "1.0 MB"},
      {812 * kMiB + 400 * kKiB, "812.4 MB", "812.3 MB"},
      {kGiB - 50 * kKiB, "1.00 GB", "1023.9 MB"},  // rounds up past 1023.9 into gigabytes
      {kGiB, "1.00 GB", "1.00 GB"},
      {3 * kGiB + 270 * kMiB, "3.27 GB", "3.26 GB"},
      {~std::uint64_t{0}, "17179869184.00 GB", "17179869183.99 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(readableSize(c.bytes, Rounding::kUp), c.up);
    EXPECT_EQ(readableSize(c.bytes, Rounding::kDown), c.down);
  }
}

}  // namespace
}  // namespace vesk
