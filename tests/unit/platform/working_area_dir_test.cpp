// The working area's root on POSIX: private to its user, and refused when it is a link or
// someone else's, since everything the updater writes there goes below it.
#include "platform/working_area_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(PrivateDir, MadeForTheUserAlone) {
  TempDir dir;
  const mode_t old = ::umask(0);
  auto made = ensurePrivateDir(dir / "parent/vesk-updater");
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(modeOf(dir / "parent/vesk-updater") & 07777, 0700u);
  EXPECT_EQ(modeOf(dir / "parent") & 07777, 0755u);
}

TEST(PrivateDir, AnOpenFolderOfOursIsClosed) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "area").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "area").c_str(), 0777), 0);
  ASSERT_TRUE(ensurePrivateDir(dir / "area"));
  EXPECT_EQ(modeOf(dir / "area") & 07777, 0700u);
}

// Another user's link would send the cache and the staging area wherever they chose, a file
// would block every update; neither is changed.
TEST(PrivateDir, RefusesLinksAndFiles) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  test::writeFile(dir / "file", "x");
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "linked", "is a symbolic link"},
      {dir / "dangling", "is a symbolic link"},
      {dir / "file", "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ensurePrivateDir(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "working area " + c.path + ": " + c.reason);
  }
  EXPECT_EQ(modeOf(dir / "elsewhere") & 07777, 0755u);
  EXPECT_FALSE(test::exists(dir / "nowhere"));
  EXPECT_EQ(test::readFile(dir / "file"), "x");
}

// Only root can give a folder away, so this runs as root (as CI does).
TEST(PrivateDir, RefusesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "area").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "area").c_str(), 0777), 0);
  ASSERT_EQ(::chown((dir / "area").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto r = ensurePrivateDir(dir / "area");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "working area " + dir / "area" + ": owned by another user");
  EXPECT_EQ(modeOf(dir / "area") & 07777, 0777u) << "someone else's folder is not changed";
}

// Sets or unsets TMPDIR for one scope and puts it back afterwards.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value != nullptr) {
      ::setenv("TMPDIR", value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// In the /tmp that every user shares the name carries the user id, so nobody can take
// another user's name first; a TMPDIR of one's own keeps the plain name.
TEST(WorkingAreaName, PerUserOnlyInTheSharedTempFolder) {
  const std::string perUser = "vesk-updater-" + std::to_string(::geteuid());
  struct Case {
    const char* tmpdir;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, perUser},
      {"", perUser},
      {"/home/player/tmp", "vesk-updater"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir == nullptr ? "unset" : c.tmpdir);
    ScopedTmpdir env(c.tmpdir);
    EXPECT_EQ(workingAreaName(), c.want);
  }
}

}  // namespace
}  // namespace vesk
