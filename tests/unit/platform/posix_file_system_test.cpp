/*
 * Runs the POSIX file system against real temporary folders and checks the text and errno code of
 * its errors, the permission bits of what it creates, and which existing paths create refuses.
 * Each file system test makes its own folder and PosixFileSystem, so no state passes between them.
 * They set the scene with test helpers and direct system calls, then compare both the returned
 * Result and what is left on disk. A last check covers how temporary names are built from a path
 * and a process id.
 */
#include "platform/posix/posix_file_system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/part_path.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// The C library's own wording for each condition, with errno kept as the code.
TEST(PosixFileSystem, ErrorTextsAndCodes) {
  test::TempDir dir;
  PosixFileSystem fs;
  test::writeFile(dir / "file", "x");
  const std::string missing = dir / "absent";
  const std::string belowFile = dir / "file/x";
  struct Case {
    Result<void> result;
    std::string want;
    int code;
  };
  // openRead's Result carries a value on success while the other calls give Result<void>; dropping
  // the value lets every row share one type.
  auto drop = [](auto r) -> Result<void> {
    if (r) return {};
    return fail(std::move(r.error()));
  };
  // The calls run while this array is built, in row order. The last one needs "file" to be still
  // there, or the folder would be empty and its removal would succeed. The mkdirAll row expects
  // the error to name "file", the part that blocks the way, and not the longer path that was asked
  // for.
  const Case cases[] = {
      {drop(fs.openRead(missing)), "open " + missing + ": No such file or directory", ENOENT},
      {fs.remove(belowFile), "remove " + belowFile + ": Not a directory", ENOTDIR},
      {fs.rename(missing, dir / "b"),
       "rename " + missing + " " + dir / "b" + ": No such file or directory", ENOENT},
      {fs.mkdirAll(belowFile, 0755), "mkdir " + dir / "file" + ": Not a directory", ENOTDIR},
      {fs.remove(dir.path()), "remove " + dir.path() + ": Directory not empty", ENOTEMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message(), c.want);
    EXPECT_EQ(c.result.error().osDomain(), OsDomain::kPosix);
    EXPECT_EQ(c.result.error().osCode(), c.code);
  }
}

TEST(PosixFileSystem, CreatedFilesHonourTheUmask) {
  test::TempDir dir;
  PosixFileSystem fs;
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test early. Under 022 a file requested with 0666 comes out as 0644.
  const mode_t old = ::umask(022);
  auto created = fs.create(dir / "c");
  auto appended = fs.openAppend(dir / "a");
  ::umask(old);
  ASSERT_TRUE(created && appended);
  EXPECT_EQ(fs.stat(dir / "c")->mode, 0644u);
  EXPECT_EQ(fs.stat(dir / "a")->mode, 0644u);
  ASSERT_TRUE(fs.mkdirAll(dir / "d/e", 0755));
  // Looks at the parent made on the way to "d/e", which has to get the requested mode as well.
  EXPECT_EQ(fs.stat(dir / "d")->mode, 0755u);
}

// Temporary files are made where others may have put something first: whatever stands at
// the path that is not a plain file of ours fails the create and is left as it was.
TEST(PosixFileSystem, CreateNeverFollowsLinksOrTruncatesOthers) {
  test::TempDir dir;
  PosixFileSystem fs;
  test::writeFile(dir / "victim", "precious");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "to-victim.part").c_str()), 0);
  // Following this link would create "planted", where following the one above would empty
  // "victim"; the checks after the loop look for both.
  ASSERT_EQ(::symlink((dir / "planted").c_str(), (dir / "dangling.part").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.part").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "dir.part").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string reason;
    int code;
  };
  const Case cases[] = {
      {dir / "to-victim.part", "is a symbolic link", ELOOP},
      {dir / "dangling.part", "is a symbolic link", ELOOP},
      {dir / "fifo.part", "not a regular file", EINVAL},
      {dir / "dir.part", "Is a directory", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto created = fs.create(c.path);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "open " + c.path + ": " + c.reason);
    EXPECT_EQ(created.error().osCode(), c.code);
  }
  EXPECT_EQ(test::readFile(dir / "victim"), "precious");
  EXPECT_FALSE(test::exists(dir / "planted"));
}

TEST(PosixFileSystem, CreateRefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  test::TempDir dir;
  PosixFileSystem fs;
  const std::string path = dir / "chunk.part";
  test::writeFile(path, "theirs");
  // Permission bits do not stop root from opening this file, so the refusal has to come from its
  // owner.
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto created = fs.create(path);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "open " + path + ": owned by another user");
  EXPECT_EQ(test::readFile(path), "theirs");
}

// A ".part" name is the process's own, and still ends in ".part" for whoever looks for
// leftovers.
TEST(PartPath, CarriesTheProcessId) {
  EXPECT_EQ(partPathFor("/t/cache/ab/ab12", 4242), "/t/cache/ab/ab12.4242.part");
  EXPECT_EQ(uniquePartPath("data/a.pak"), partPathFor("data/a.pak", ::getpid()));
}

}  // namespace
}  // namespace vesk
