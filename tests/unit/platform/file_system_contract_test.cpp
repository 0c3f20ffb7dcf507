// What every FileSystem implementation promises, checked against each of them: the system's
// own on a real folder, the tests' in-memory one on a folder of its own, and the
// fault-injecting wrapper over each. To check another implementation, add it to
// Implementations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/path.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include "platform/windows/windows_file_system.h"
#else
#include "platform/posix/posix_file_system.h"
#endif

namespace vesk {
namespace {

#ifdef _WIN32
using OsFileSystem = WindowsFileSystem;
#else
using OsFileSystem = PosixFileSystem;
#endif

// The fault-injecting wrapper with no faults must behave as the file system it wraps.
struct FaultyOverOs {
  OsFileSystem real;
  test::FaultyFileSystem faulty{real};
};

struct FaultyOverMemory {
  test::MemoryFileSystem real;
  test::FaultyFileSystem faulty{real};
};

// Where an implementation's tests put their files, and how a symbolic link is made there.
template <typename T>
struct Home {
  static constexpr bool kOnDisk = true;
  static FileSystem& fs(T& impl) { return impl; }
  test::TempDir dir;
  std::string root() const { return dir.path(); }
  template <typename U>
  static bool link(U&, const std::string& target, const std::string& at, bool toDir) {
    std::error_code ec;
    if (toDir) {
      std::filesystem::create_directory_symlink(target, at, ec);
    } else {
      std::filesystem::create_symlink(target, at, ec);
    }
    return !ec;  // Wine may refuse to make links
  }
};
template <>
struct Home<FaultyOverOs> : Home<OsFileSystem> {
  static FileSystem& fs(FaultyOverOs& impl) { return impl.faulty; }
};
template <>
struct Home<test::MemoryFileSystem> {
  static constexpr bool kOnDisk = false;
  static FileSystem& fs(test::MemoryFileSystem& impl) { return impl; }
  std::string root() const { return joinPath({"/", "work"}); }
  static bool link(test::MemoryFileSystem& impl, const std::string& target, const std::string& at,
                   bool) {
    return impl.symlink(target, at).has_value();
  }
};
template <>
struct Home<FaultyOverMemory> : Home<test::MemoryFileSystem> {
  static FileSystem& fs(FaultyOverMemory& impl) { return impl.faulty; }
  static bool link(FaultyOverMemory& impl, const std::string& target, const std::string& at,
                   bool toDir) {
    return Home<test::MemoryFileSystem>::link(impl.real, target, at, toDir);
  }
};

using Implementations =
    ::testing::Types<OsFileSystem, FaultyOverOs, test::MemoryFileSystem, FaultyOverMemory>;

template <typename T>
class FileSystemContract : public ::testing::Test {
 protected:
  static constexpr bool kOnDisk = Home<T>::kOnDisk;

  void SetUp() override {
    if constexpr (!kOnDisk) {
      ASSERT_TRUE(fs().mkdirAll(home_.root(), 0755));
    }
  }

  FileSystem& fs() { return Home<T>::fs(impl_); }
  std::string path(std::string_view rel) { return joinPath({home_.root(), rel}); }
  // A symbolic link at at to target; false where links cannot be made.
  bool link(const std::string& target, const std::string& at, bool toDir = false) {
    return Home<T>::link(impl_, target, at, toDir);
  }

  void put(const std::string& p, std::string_view content) {
    auto file = fs().create(p);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE((*file)->write(asBytes(content)));
    ASSERT_TRUE((*file)->close());
  }
  std::string get(const std::string& p) {
    auto file = fs().openRead(p);
    EXPECT_TRUE(file) << file.error().message();
    if (!file) return {};
    std::string out;
    std::uint8_t buf[7];  // small, so reads take several rounds
    for (;;) {
      auto n = (*file)->read(buf);
      EXPECT_TRUE(n) << n.error().message();
      if (!n || *n == 0) break;
      out.append(asText(std::span(buf).first(*n)));
    }
    return out;
  }

 private:
  T impl_;
  Home<T> home_;
};

TYPED_TEST_SUITE(FileSystemContract, Implementations);

// "op path: reason" with the OS's own text, its code kept, and missing files told apart.
TYPED_TEST(FileSystemContract, ErrorsNameOperationAndPathAndTellMissingFiles) {
  auto& fs = this->fs();
  const std::string missing = this->path("absent");
  const std::string inMissingDir = this->path("no-dir/absent");
  const std::string other = this->path("other");
  struct Case {
    const char* name;
    Result<void> result;
    std::string prefix;
  };
  auto drop = [](auto r) -> Result<void> {
    if (r) return {};
    return fail(std::move(r.error()));
  };
  const Case cases[] = {
      {"open", drop(fs.openRead(missing)), "open " + missing + ": "},
      {"open in missing folder", drop(fs.openRead(inMissingDir)), "open " + inMissingDir + ": "},
      {"create in missing folder", drop(fs.create(inMissingDir)), "open " + inMissingDir + ": "},
      {"stat", drop(fs.stat(missing)), "stat " + missing + ": "},
      {"remove in missing folder", fs.remove(inMissingDir), "remove " + inMissingDir + ": "},
      {"rename", fs.rename(missing, other), "rename " + missing + " " + other + ": "},
      {"chmod", fs.chmod(missing, 0644), "chmod " + missing + ": "},
      {"chdir", fs.changeDir(missing), "chdir " + missing + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    const Error& err = c.result.error();
    ASSERT_EQ(err.message().rfind(c.prefix, 0), 0u) << err.message();
    const std::string reason = err.message().substr(c.prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_TRUE(err.isOsError());
    EXPECT_TRUE(isNotExist(err));
  }

  // A failure of another kind is not a missing file.
  ASSERT_TRUE(fs.mkdirAll(this->path("full"), 0755));
  this->put(this->path("full/f"), "x");
  auto notEmpty = fs.remove(this->path("full"));
  ASSERT_FALSE(notEmpty);
  EXPECT_EQ(notEmpty.error().message().rfind("remove " + this->path("full") + ": ", 0), 0u);
  EXPECT_FALSE(isNotExist(notEmpty.error()));
}

TYPED_TEST(FileSystemContract, RenameReplacesTheDestination) {
  auto& fs = this->fs();
  this->put(this->path("src"), "new");
  this->put(this->path("dst"), "old content");
  ASSERT_TRUE(fs.rename(this->path("src"), this->path("dst")));
  EXPECT_EQ(this->get(this->path("dst")), "new");
  auto gone = fs.stat(this->path("src"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isNotExist(gone.error()));
}

TYPED_TEST(FileSystemContract, CreateTruncatesAndAppendAppends) {
  auto& fs = this->fs();
  const std::string p = this->path("f");
  this->put(p, "a longer first content");
  this->put(p, "ab");
  EXPECT_EQ(this->get(p), "ab");
  auto info = fs.stat(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 2u);
  EXPECT_FALSE(info->isDir);
  EXPECT_NE(info->mode & 0200, 0u) << "a created file is not read-only";

  for (const char* part : {"cd", "ef"}) {
    auto app = fs.openAppend(p);
    ASSERT_TRUE(app) << app.error().message();
    ASSERT_TRUE((*app)->write(asBytes(part)));
    ASSERT_TRUE((*app)->sync());
    ASSERT_TRUE((*app)->close());
    EXPECT_TRUE((*app)->close()) << "closing twice is harmless";
  }
  EXPECT_EQ(this->get(p), "abcdef");

  auto created = fs.openAppend(this->path("new.log"));
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE((*created)->close());
  EXPECT_EQ(this->get(this->path("new.log")), "");
}

// createNew makes only new files: whatever stands at the name, a link to nowhere included,
// is refused and left as it was, and nothing appears where a dangling link points.
TYPED_TEST(FileSystemContract, CreateNewNeverReplacesAnything) {
  auto& fs = this->fs();
  const std::string p = this->path("new");
  auto made = fs.createNew(p, 0600);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE((*made)->write(asBytes("secret")));
  ASSERT_TRUE((*made)->close());
  EXPECT_EQ(this->get(p), "secret");
  auto info = fs.stat(p);
  ASSERT_TRUE(info);
#ifdef _WIN32
  EXPECT_NE(info->mode & 0200, 0u);
#else
  EXPECT_EQ(info->mode & 0777, 0600u);
#endif

  std::vector<std::string> taken{p};
  if (this->link(this->path("nowhere"), this->path("link"))) taken.push_back(this->path("link"));
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    auto again = fs.createNew(name, 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message().rfind("open " + name + ": ", 0), 0u)
        << again.error().message();
    EXPECT_TRUE(again.error().isOsError());
    EXPECT_FALSE(isNotExist(again.error()));
  }
  EXPECT_EQ(this->get(p), "secret");
  auto nowhere = fs.stat(this->path("nowhere"));
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(isNotExist(nowhere.error()));
}

// Positional writes land where they are aimed from any number of threads, leave a gap as
// zeros, and positional reads stop at the end of the file.
TYPED_TEST(FileSystemContract, PositionalReadsAndWrites) {
  const std::string p = this->path("f");
  auto file = this->fs().create(p);
  ASSERT_TRUE(file) << file.error().message();
  constexpr int kParts = 8;
  constexpr std::size_t kPart = 100'000;
  std::vector<std::thread> writers;
  for (int i = kParts - 1; i >= 0; --i) {  // the last part first, past a gap
    writers.emplace_back([&, i] {
      const std::string bytes(kPart, static_cast<char>('a' + i));
      EXPECT_TRUE((*file)->writeAt(kPart * static_cast<std::size_t>(i + 1), asBytes(bytes)));
    });
  }
  for (std::thread& t : writers) t.join();

  std::string want(kPart, '\0');
  for (int i = 0; i < kParts; ++i) want += std::string(kPart, static_cast<char>('a' + i));
  std::uint8_t buf[7];
  auto n = (*file)->readAt(kPart - 3, buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(asText(std::span(buf).first(*n)), want.substr(kPart - 3, 7));
  auto tail = (*file)->readAt(want.size() - 2, buf);
  ASSERT_TRUE(tail);
  EXPECT_EQ(asText(std::span(buf).first(*tail)), want.substr(want.size() - 2));
  auto past = (*file)->readAt(want.size() + 5, buf);
  ASSERT_TRUE(past) << past.error().message();
  EXPECT_EQ(*past, 0u);
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(this->get(p), want);

  auto again = this->fs().reopen(p);
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE((*again)->writeAt(1, asBytes("xy")));
  ASSERT_TRUE((*again)->close());
  EXPECT_EQ(this->get(p), want.substr(0, 1) + "xy" + want.substr(3)) << "reopen truncates nothing";
  auto missing = this->fs().reopen(this->path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().message();
}

TYPED_TEST(FileSystemContract, FileErrorsNameTheirOperation) {
  const std::string p = this->path("f");
  this->put(p, "x");
  auto file = this->fs().openRead(p);
  ASSERT_TRUE(file);
  auto w = (*file)->write(asBytes("y"));
  ASSERT_FALSE(w) << "a file opened for reading takes no writes";
  EXPECT_EQ(w.error().message().rfind("write " + p + ": ", 0), 0u) << w.error().message();
  EXPECT_EQ((*file)->path(), p);
}

TYPED_TEST(FileSystemContract, PermissionBitsAndTimes) {
  auto& fs = this->fs();
  const std::string p = this->path("f");
  this->put(p, "x");
  ASSERT_TRUE(fs.chmod(p, 0444));
  EXPECT_EQ(fs.stat(p)->mode & 0200, 0u);
  ASSERT_TRUE(fs.chmod(p, 0644));
  EXPECT_NE(fs.stat(p)->mode & 0200, 0u);

  const FileTime when{std::chrono::seconds(1'600'000'000)};
  const FileTime later = when + std::chrono::hours(1);
  ASSERT_TRUE(fs.setTimes(p, when, later));
  auto info = fs.stat(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->atime, when);
  EXPECT_EQ(info->mtime, later);
}

TYPED_TEST(FileSystemContract, FoldersAndWorkingDirectory) {
  auto& fs = this->fs();
  const std::string deep = this->path("a/b/c");
  ASSERT_TRUE(fs.mkdirAll(deep, 0755));
  EXPECT_TRUE(fs.mkdirAll(deep, 0755)) << "an existing folder is success";
  EXPECT_TRUE(fs.stat(deep)->isDir);
  this->put(this->path("file"), "x");
  EXPECT_FALSE(fs.mkdirAll(this->path("file/sub"), 0755));
  ASSERT_TRUE(fs.remove(deep)) << "an empty folder can be removed";

  auto before = fs.currentDir();
  ASSERT_TRUE(before);
  ASSERT_TRUE(fs.changeDir(this->path("a")));
  this->put("rel", "relative");
  auto here = fs.currentDir();
  ASSERT_TRUE(fs.changeDir(*before));
  EXPECT_EQ(this->get(this->path("a/rel")), "relative");
  ASSERT_TRUE(here);
  EXPECT_EQ(this->get(joinPath({*here, "rel"})), "relative");

  auto exe = fs.executablePath();
  ASSERT_TRUE(exe);
  EXPECT_FALSE(fs.stat(*exe)->isDir);
  auto tmp = fs.stat(fs.tempDir());
  ASSERT_TRUE(tmp);
  EXPECT_TRUE(tmp->isDir);
}

// Entries are told apart by what they are themselves: a link is a link, wherever it points,
// so a walk over a folder can keep to that folder.
TYPED_TEST(FileSystemContract, ListDirNamesEntriesAndTellsFoldersAndLinks) {
  auto& fs = this->fs();
  const std::string dir = this->path("d");
  ASSERT_TRUE(fs.mkdirAll(dir + "/sub", 0755));
  this->put(dir + "/file", "x");
  this->put(dir + "/.hidden", "");
  this->put(this->path("outside"), "y");
  ASSERT_TRUE(fs.mkdirAll(this->path("outside-dir"), 0755));
  bool links = this->link(this->path("outside"), dir + "/file-link");
  if (links) links = this->link(this->path("outside-dir"), dir + "/dir-link", true);
  if (!links) (void)fs.remove(dir + "/file-link");

  auto listed = fs.listDir(dir);
  ASSERT_TRUE(listed) << listed.error().message();
  auto byName = [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; };
  std::sort(listed->begin(), listed->end(), byName);
  std::vector<DirEntry> want{
      {".hidden", false, false}, {"file", false, false}, {"sub", true, false}};
  if (links) {
    want.push_back({"file-link", false, true});
    want.push_back({"dir-link", false, true});
  }
  std::sort(want.begin(), want.end(), byName);
  EXPECT_EQ(*listed, want);

  auto empty = fs.listDir(dir + "/sub");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  struct Case {
    const char* name;
    std::string path;
    bool notExist;
  };
  const Case failing[] = {
      {"missing folder", this->path("absent"), true},
      {"in a missing folder", this->path("absent/deeper"), true},
      {"a file", dir + "/file", false},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    auto r = fs.listDir(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("readdir " + c.path + ": ", 0), 0u) << r.error().message();
    EXPECT_TRUE(r.error().isOsError());
    if (c.notExist) {
      EXPECT_TRUE(isNotExist(r.error())) << r.error().message();
    }
  }
}

// Folders of one volume share its identity and its room; another volume, where the system
// has one at hand to look at, has another identity; a missing folder fails as the other
// calls do.
void checkAnotherVolume(FileSystem& fs, const VolumeSpace& here, const std::string& dir) {
  // /dev/shm is a tmpfs of its own on Linux (Z:\dev\shm under Wine).
#ifdef _WIN32
  const std::string other = "Z:\\dev\\shm";
#else
  const std::string other = "/dev/shm";
#endif
  std::error_code ec;
  const std::string temp = std::filesystem::weakly_canonical(dir, ec).string();
  if (std::filesystem::is_directory(other, ec) && !temp.starts_with(other)) {
    auto elsewhere = fs.volumeSpace(other);
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    EXPECT_NE(elsewhere->volume, here.volume) << other;
  }
}

TYPED_TEST(FileSystemContract, VolumeSpaceTellsVolumesApartAndCountsRoom) {
  auto& fs = this->fs();
  ASSERT_TRUE(fs.mkdirAll(this->path("a/b"), 0755));
  auto here = fs.volumeSpace(this->path(""));
  auto deeper = fs.volumeSpace(this->path("a/b"));
  ASSERT_TRUE(here) << here.error().message();
  ASSERT_TRUE(deeper) << deeper.error().message();
  EXPECT_EQ(deeper->volume, here->volume);
  EXPECT_GT(here->available, 0u);
  if constexpr (TestFixture::kOnDisk) {
    const std::filesystem::space_info space = std::filesystem::space(this->path(""));
    EXPECT_LE(here->available, space.capacity);
    checkAnotherVolume(fs, *here, this->path(""));
  }

  for (const std::string& missing : {this->path("absent"), this->path("absent/deeper")}) {
    SCOPED_TRACE(missing);
    auto r = fs.volumeSpace(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("statfs " + missing + ": ", 0), 0u) << r.error().message();
    EXPECT_TRUE(r.error().isOsError());
    EXPECT_TRUE(isNotExist(r.error())) << r.error().message();
  }
}

// Locks taken through one file system object meet as the locks of two processes do: an
// exclusive one keeps out every other, shared ones only exclusive ones, and only the last
// shared holder can make its lock exclusive. The lock file is made if missing and left as
// it is otherwise.
TYPED_TEST(FileSystemContract, LocksExcludeAsTheirModesSay) {
  auto& fs = this->fs();
  const std::string p = this->path("run.lock");
  auto take = [&](LockMode mode) {
    auto lock = fs.tryLock(p, mode);
    EXPECT_TRUE(lock) << lock.error().message();
    return lock && lock->has_value() ? std::move(**lock) : FileLock{};
  };

  FileLock exclusive = take(LockMode::kExclusive);
  ASSERT_TRUE(exclusive.held());
  EXPECT_FALSE(take(LockMode::kExclusive).held());
  EXPECT_FALSE(take(LockMode::kShared).held());
  exclusive.release();

  FileLock first = take(LockMode::kShared);
  FileLock second = take(LockMode::kShared);
  ASSERT_TRUE(first.held() && second.held());
  EXPECT_FALSE(take(LockMode::kExclusive).held());
  auto refused = first.tryMakeExclusive();
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(*refused) << "another shared holder is there";
  EXPECT_FALSE(first.held()) << "a refused conversion has let go";
  auto alone = second.tryMakeExclusive();
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_TRUE(*alone);
  EXPECT_FALSE(take(LockMode::kShared).held());
  second.release();

  this->put(this->path("kept.lock"), "keep");
  auto kept = fs.tryLock(this->path("kept.lock"), LockMode::kExclusive);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ(this->get(this->path("kept.lock")), "keep");

  const std::string inMissing = this->path("absent/run.lock");
  auto missing = fs.tryLock(inMissing, LockMode::kShared);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("lock " + inMissing + ": ", 0), 0u)
      << missing.error().message();
  EXPECT_TRUE(isNotExist(missing.error()));
}

// The working area's root is made with its parents, again is success, and anything but a
// folder at its path is refused. Where permission bits mean it, it is closed to others.
TYPED_TEST(FileSystemContract, PrivateFolderIsMadeAndChecked) {
  auto& fs = this->fs();
  const std::string root = this->path("temp/area");
  ASSERT_TRUE(fs.makePrivateDir(root));
  ASSERT_TRUE(fs.makePrivateDir(root));
  auto info = fs.stat(root);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->isDir);
#ifdef _WIN32
  constexpr bool kPosixBits = !TestFixture::kOnDisk;
#else
  constexpr bool kPosixBits = true;
#endif
  if constexpr (kPosixBits) {
    EXPECT_EQ(info->mode & 077, 0u);
    ASSERT_TRUE(fs.chmod(root, 0755));
    ASSERT_TRUE(fs.makePrivateDir(root));
    EXPECT_EQ(fs.stat(root)->mode & 077, 0u) << "an open folder of ours is closed";
  }

  this->put(this->path("temp/file"), "x");
  EXPECT_FALSE(fs.makePrivateDir(this->path("temp/file")));
}

}  // namespace
}  // namespace vesk
