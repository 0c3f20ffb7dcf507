// Too little room, under the game folder or under the temp folder. A run that cannot fit
// says so before it fetches a chunk; a disk that another program fills while the run
// downloads fails it with the system's reason; either way every installed file keeps its
// content, and once there is room the next run completes. The small volumes are tmpfs
// mounts, so these tests need root (they skip without it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "install/room_check.h"
#include "support/fault_server.h"
#include "support/release_folder.h"
#include "support/small_volume.h"

namespace vesk::test {
namespace {

// text, matched literally by a regular expression.
std::string regexQuoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Where the small volume lies.
enum class Small { kGameFolder, kTempFolder };

class DiskFull : public ::testing::Test {
 protected:
  DiskFull() {
    // Installed: an older release of the same files, each of them smaller than now.
    for (int i = 0; i < 4; ++i) {
      const std::string path = "data/part" + std::to_string(i) + ".pak";
      old_.push_back({path, std::string(30000, char('0' + i))});
      release_.files.push_back({path, std::string(150000 + i, char('a' + i))});
    }
    release_.compressedCopies = true;
    writeRelease(site_.path(), release_);
  }

  void installOld(const Installation& game) {
    for (const ReleaseFile& f : old_) writeFile(game / f.path, f.content);
  }

  void expectRelease(const Installation& game) {
    for (const ReleaseFile& f : release_.files) {
      SCOPED_TRACE(f.path);
      ASSERT_TRUE(exists(game / f.path));
      EXPECT_TRUE(readFile(game / f.path) == f.content);
    }
  }

  // Each installed file holds its old content or, with newAllowed, its new one.
  void expectOldOrNew(const Installation& game, bool newAllowed = true) {
    for (std::size_t i = 0; i < old_.size(); ++i) {
      SCOPED_TRACE(old_[i].path);
      ASSERT_TRUE(exists(game / old_[i].path));
      const std::string now = readFile(game / old_[i].path);
      EXPECT_TRUE(now == old_[i].content || (newAllowed && now == release_.files[i].content))
          << now.size() << " bytes of neither content";
    }
  }

  // Routes every chunk and chunk copy of the site through the hold called name.
  void holdChunks(const std::string& name) {
    std::string routes = "{";
    for (const auto& e : std::filesystem::recursive_directory_iterator(site_ / "chunks")) {
      if (!e.is_regular_file()) continue;
      const std::string rel = std::filesystem::relative(e.path(), site_.path()).string();
      if (routes.size() > 1) routes += ",";
      routes +=
          "\"/" + rel + "\": {\"hold\": \"" + name + "\", \"file\": \"" + e.path().string() + "\"}";
    }
    server_.setRoutes(routes + "}");
  }

  int chunkRequests() const {
    int n = 0;
    for (const std::string& p : server_.paths()) n += p.starts_with("/chunks/") ? 1 : 0;
    return n;
  }

  TempDir site_;
  ReleaseSpec release_;
  std::vector<ReleaseFile> old_;
  FaultServer server_{FaultServerOptions{.root = site_.path(), .port = e2ePort()}};
};

// Short of room, the run ends before any chunk is fetched, naming the folder and both
// figures; the installed files are untouched. With the room it asked for, it completes.
TEST_F(DiskFull, ShortOfRoomIsToldBeforeAnyChunkIsFetched) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
  const std::uint64_t exe = std::filesystem::file_size(VESK_E2E_UPDATER);
  struct Case {
    const char* name;
    Small where;
    std::uint64_t size;  // room for the updater and the old files, not for the update
  };
  const Case cases[] = {{"game folder small", Small::kGameFolder, exe + (2 << 20)},
                        {"temp folder small", Small::kTempFolder, 2 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation game;
    const std::string spot = c.where == Small::kGameFolder ? game.root() : game.tmp() + "-small";
    SmallVolume volume(spot, std::to_string(c.size));
    if (!volume.mounted())
      GTEST_SKIP() << "cannot mount a tmpfs on " << spot << ": " << volume.error();
    if (c.where == Small::kTempFolder) game.setTmp(spot);
    installOld(game);
    const ProcessSpec launch = game.updaterLaunch();  // the updater copied in
    const std::uint64_t free = volume.available();
    const int before = chunkRequests();

    ProcessResult refused = runProcess(launch);
    EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
    const std::string folder = c.where == Small::kGameFolder
                                   ? std::filesystem::canonical(game.root()).string()
                                   : spot + "/vesk-updater";
    const std::regex shape("Update failed: not enough free space on " + regexQuoted(folder) +
                           ": ([0-9]+\\.[0-9]) MB needed, ([0-9]+\\.[0-9]) MB free");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(refused.out, m, shape)) << refused.out;
    // The free figure is the volume's room when the run measured it: what the test measured
    // before, less what the run itself holds there by then (ThreadSanitizer's runtime keeps a
    // file of half a megabyte in the temp folder), never more.
    const double shownFree = std::stod(m[2].str()) * (1 << 20);
    EXPECT_LE(shownFree, static_cast<double>(free));
    EXPECT_GE(shownFree, static_cast<double>(free) - (1 << 20));
    EXPECT_GT(std::stod(m[1].str()), std::stod(m[2].str()));
    EXPECT_EQ(refused.out.find("Prefetch chunks"), std::string::npos) << refused.out;
    EXPECT_EQ(chunkRequests(), before) << "no request was made for chunks";
    expectOldOrNew(game, false);

    ASSERT_TRUE(volume.resize(std::to_string(c.size + (8 << 20))));
    ProcessResult roomy = game.runUpdater();
    EXPECT_EQ(roomy.exitStatus, 0) << roomy.out << roomy.err;
    EXPECT_TRUE(roomy.out.ends_with("Update done ✓\n")) << roomy.out;
    expectRelease(game);
  }
}

// A disk that another program fills while the chunks are on their way: the run fails with
// the system's reason, every installed file keeps its old or its new content, and once
// the room is back the next run completes.
TEST_F(DiskFull, ADiskFilledDuringTheDownloadFailsClearlyAndTheNextRunCompletes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
  struct Case {
    const char* name;
    Small where;
  };
  // The game's data folder: the copies across volumes find it full. The temp folder: the
  // chunks find it full.
  const Case cases[] = {{"game folder full", Small::kGameFolder},
                        {"temp folder full", Small::kTempFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation game;
    const std::string spot = c.where == Small::kGameFolder ? game / "data" : game.tmp() + "-small";
    SmallVolume volume(spot, "8m");  // room enough when the run begins
    if (!volume.mounted())
      GTEST_SKIP() << "cannot mount a tmpfs on " << spot << ": " << volume.error();
    if (c.where == Small::kTempFolder) game.setTmp(spot);
    installOld(game);
    const std::string hold = std::string("chunks of ") + c.name;
    holdChunks(hold);

    ProcessSpec launch = game.updaterLaunch();
    TempDir output;
    launch.stdoutPath = output / "out";
    launch.timeLimit = std::chrono::minutes(2);
    ProcessResult full;
    {
      Process updater(launch);
      server_.waitHeld(hold);
      volume.fill();
      server_.release(hold);
      full.exitStatus = updater.wait();
      full.out = readFile(output / "out");
    }
    EXPECT_EQ(full.exitStatus, 1) << full.out;
    EXPECT_NE(full.out.find("Update failed: "), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("No space left on device"), std::string::npos) << full.out;
    EXPECT_EQ(full.out.find("Update done"), std::string::npos) << full.out;
    expectOldOrNew(game);

    volume.unfill();
    ProcessResult roomy = game.runUpdater();
    EXPECT_EQ(roomy.exitStatus, 0) << roomy.out << roomy.err;
    EXPECT_TRUE(roomy.out.ends_with("Update done ✓\n")) << roomy.out;
    expectRelease(game);
    server_.setRoutes("{}");
  }
}

}  // namespace
}  // namespace vesk::test
