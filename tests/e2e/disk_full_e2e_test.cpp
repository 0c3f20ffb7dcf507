// A full disk, under the game folder or under the temp folder: the run fails and says why,
// every installed file keeps its content, and once there is room the next run completes.
// The small volumes are tmpfs mounts, so these tests need root (they skip without it).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

// A tmpfs of a given size mounted on a folder for the life of the object.
class SmallVolume {
 public:
  SmallVolume(std::string dir, const std::string& size) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallVolume() {
    if (mounted_) (void)::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Gives the volume a new size, keeping its files.
  bool resize(const std::string& size) {
    const std::string options = "size=" + size;
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// Where the small volume lies.
enum class Full { kGameFolder, kTempFolder };

class DiskFull : public ::testing::Test {
 protected:
  DiskFull() {
    // Installed: an older release of the same files, each of them smaller than now.
    for (int i = 0; i < 4; ++i) {
      const std::string path = "data/part" + std::to_string(i) + ".pak";
      old_.push_back({path, std::string(30000, char('0' + i))});
      release_.files.push_back({path, std::string(150000 + i, char('a' + i))});
    }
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

  // Each installed file holds its old content or its new one.
  void expectOldOrNew(const Installation& game) {
    for (std::size_t i = 0; i < old_.size(); ++i) {
      SCOPED_TRACE(old_[i].path);
      ASSERT_TRUE(exists(game / old_[i].path));
      const std::string now = readFile(game / old_[i].path);
      EXPECT_TRUE(now == old_[i].content || now == release_.files[i].content)
          << now.size() << " bytes of neither content";
    }
  }

  TempDir site_;
  ReleaseSpec release_;
  std::vector<ReleaseFile> old_;
  NginxServer server_{site_.path(), e2ePort()};
};

TEST_F(DiskFull, TheRunFailsClearlyKeepsEveryFileAndTheNextRunWithRoomCompletes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
  struct Case {
    const char* name;
    Full where;
    const char* size;  // too small for the update, large enough for the old files
  };
  // The game's data folder: 120 KB old, and a new file of 150 KB cannot be copied in
  // beside an old one. The temp folder: the chunks of the first file do not fit.
  const Case cases[] = {{"game folder full", Full::kGameFolder, "256k"},
                        {"temp folder full", Full::kTempFolder, "64k"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation game;
    const std::string spot = c.where == Full::kGameFolder ? game / "data" : game.tmp() + "-small";
    SmallVolume volume(spot, c.size);
    if (!volume.mounted())
      GTEST_SKIP() << "cannot mount a tmpfs on " << spot << ": " << volume.error();
    if (c.where == Full::kTempFolder) game.setTmp(spot);
    installOld(game);

    ProcessResult full = game.runUpdater();
    EXPECT_EQ(full.exitStatus, 1) << full.out << full.err;
    EXPECT_NE(full.out.find("Update failed: "), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("No space left on device"), std::string::npos) << full.out;
    EXPECT_EQ(full.out.find("Update done"), std::string::npos) << full.out;
    expectOldOrNew(game);

    ASSERT_TRUE(volume.resize("4m"));
    ProcessResult roomy = game.runUpdater();
    EXPECT_EQ(roomy.exitStatus, 0) << roomy.out << roomy.err;
    EXPECT_TRUE(roomy.out.ends_with("Update done ✓\n")) << roomy.out;
    expectRelease(game);
  }
}

}  // namespace
}  // namespace vesk::test
