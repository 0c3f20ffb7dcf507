// What WindowsFileSystem adds to the file system contract: the Windows codes with the
// system's own texts, permission bits made from the read-only attribute, UTF-8 names at a
// UTF-16 API, 100 ns file times, opens that lock nobody out, and the system's folders.
#include "platform/windows/windows_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "common/bytes.h"
#include "common/path.h"
#include "common/working_area.h"
#include "platform/windows/win_text.h"
#include "support/temp_dir.h"
#include "support/windows_files.h"

namespace vesk {
namespace {

using test::attributesOf;

Result<void> drop(Result<FilePtr> r) {
  if (r) return {};
  return fail(std::move(r.error()));
}

TEST(WindowsFileSystem, ErrorsCarryTheWindowsCodeAndTheSystemsText) {
  test::TempDir dir;
  WindowsFileSystem fs;
  test::writeFile(dir / "file", "x");
  test::writeFile(dir / "full/f", "x");
  test::writeFile(dir / "held", "x");
  const std::string missing = dir / "absent";
  const std::string belowFile = dir / "file/x";
  test::HeldFile holder(dir / "held");
  ASSERT_TRUE(holder.held());
  auto reader = fs.openRead(dir / "file");
  ASSERT_TRUE(reader);
  const std::uint8_t byte = 'y';
  struct Case {
    Result<void> result;
    std::string prefix;  // "op path: "
    DWORD code;
  };
  const Case cases[] = {
      {drop(fs.openRead(missing)), "open " + missing + ": ", ERROR_FILE_NOT_FOUND},
      {drop(fs.create(dir / "no-dir/f")), "open " + dir / "no-dir/f" + ": ", ERROR_PATH_NOT_FOUND},
      {fs.remove(belowFile), "remove " + belowFile + ": ", ERROR_PATH_NOT_FOUND},
      {fs.rename(missing, dir / "b"), "rename " + missing + " " + dir / "b" + ": ",
       ERROR_FILE_NOT_FOUND},
      {fs.mkdirAll(belowFile, 0755), "mkdir " + parentDir(belowFile) + ": ", ERROR_ALREADY_EXISTS},
      {fs.remove(dir / "full"), "remove " + dir / "full" + ": ", ERROR_DIR_NOT_EMPTY},
      {drop(fs.openAppend(dir / "held")), "open " + dir / "held" + ": ", ERROR_SHARING_VIOLATION},
      {(*reader)->write({&byte, 1}), "write " + dir / "file" + ": ", ERROR_ACCESS_DENIED},
      {fs.setTimes(missing, {}, {}), "chtimes " + missing + ": ", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ASSERT_FALSE(c.result);
    const Error& err = c.result.error();
    EXPECT_EQ(err.message(), c.prefix + win::errorText(c.code));
    EXPECT_EQ(err.osDomain(), OsDomain::kWindows);
    EXPECT_EQ(err.osCode(), static_cast<int>(c.code));
  }
}

// The read-only attribute is the only permission Windows has: stat reports 0444 or 0666
// (folders add 0111), and chmod touches that attribute alone.
TEST(WindowsFileSystem, PermissionBitsFollowTheReadOnlyAttribute) {
  test::TempDir dir;
  WindowsFileSystem fs;
  const std::string p = dir / "f";
  test::writeFile(p, "x");
  ASSERT_TRUE(SetFileAttributesW(win::widen(p).c_str(), FILE_ATTRIBUTE_HIDDEN));
  const DWORD others = attributesOf(p);
  ASSERT_NE(others & FILE_ATTRIBUTE_HIDDEN, 0u);

  ASSERT_TRUE(fs.chmod(p, 0444));
  EXPECT_EQ(attributesOf(p), others | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(fs.stat(p)->mode, 0444u);
  ASSERT_TRUE(fs.chmod(p, 0200));
  EXPECT_EQ(attributesOf(p), others);
  EXPECT_EQ(fs.stat(p)->mode, 0666u);

  ASSERT_TRUE(SetFileAttributesW(win::widen(p).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(fs.chmod(p, 0644));
  EXPECT_EQ(attributesOf(p) & FILE_ATTRIBUTE_READONLY, 0u);

  auto folder = fs.stat(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDir);
  EXPECT_EQ(folder->mode, 0777u);
}

TEST(WindowsFileSystem, Utf8PathsReachTheApiAsUtf16) {
  test::TempDir dir;
  WindowsFileSystem fs;
  const std::string folder = joinPath({dir.path(), "資料"});
  const std::string file = joinPath({folder, "檔案-ü.pak"});
  ASSERT_TRUE(fs.mkdirAll(folder, 0755));
  auto created = fs.create(file);
  ASSERT_TRUE(created) << created.error().message();
  const std::string content = "ünïcode";
  ASSERT_TRUE((*created)->write(asBytes(content)));
  ASSERT_TRUE((*created)->close());

  // The name on the disk is the UTF-16 of the UTF-8 text.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((win::widen(folder) + L"\\*.pak").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"檔案-ü.pak");
  EXPECT_EQ(fs.stat(file)->size, content.size());

  auto before = fs.currentDir();
  ASSERT_TRUE(before);
  ASSERT_TRUE(fs.changeDir(folder));
  auto here = fs.currentDir();
  ASSERT_TRUE(fs.changeDir(*before));
  ASSERT_TRUE(here);
  EXPECT_EQ(cleanPath(*here), cleanPath(folder));
}

TEST(WindowsFileSystem, TimesKeepTheirTicksOnFilesAndFolders) {
  test::TempDir dir;
  WindowsFileSystem fs;
  test::writeFile(dir / "f", "x");
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const FileTime when{std::chrono::seconds(1'600'000'000) + Ticks(1'234'567)};
  const FileTime later = when + std::chrono::hours(25) + Ticks(1);
  for (const std::string& p : {dir / "f", dir.path()}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(fs.setTimes(p, when, later));
    auto info = fs.stat(p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->atime, when);
    EXPECT_EQ(info->mtime, later);
  }
}

// The game may open its files while the updater has them open, and rename or delete them.
TEST(WindowsFileSystem, OurOpensLockNobodyOut) {
  test::TempDir dir;
  WindowsFileSystem fs;
  test::writeFile(dir / "f", "x");
  struct Case {
    const char* name;
    Result<FilePtr> (WindowsFileSystem::*open)(const std::string&);
  };
  const Case cases[] = {{"read", &WindowsFileSystem::openRead},
                        {"create", &WindowsFileSystem::create},
                        {"append", &WindowsFileSystem::openAppend}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir / "f", moved = dir / "moved";
    auto ours = (fs.*c.open)(p);
    ASSERT_TRUE(ours) << ours.error().message();
    HANDLE theirs = CreateFileW(win::widen(p).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(theirs, INVALID_HANDLE_VALUE) << GetLastError();
    if (theirs != INVALID_HANDLE_VALUE) CloseHandle(theirs);
    EXPECT_TRUE(MoveFileExW(win::widen(p).c_str(), win::widen(moved).c_str(), 0)) << GetLastError();
    ASSERT_TRUE((*ours)->close());
    ASSERT_TRUE(fs.rename(moved, p));
  }
}

// Appends land at the end even when the file grew through another handle meanwhile.
TEST(WindowsFileSystem, AppendsGoToTheCurrentEnd) {
  test::TempDir dir;
  WindowsFileSystem fs;
  const std::string p = dir / "log";
  auto app = fs.openAppend(p);
  ASSERT_TRUE(app) << app.error().message();
  auto other = fs.openAppend(p);
  ASSERT_TRUE(other);
  auto put = [](File& f, std::string_view s) {
    return f.write(asBytes(s));
  };
  ASSERT_TRUE(put(**app, "one\n"));
  ASSERT_TRUE(put(**other, "two\n"));
  ASSERT_TRUE(put(**app, "three\n"));
  ASSERT_TRUE((*app)->sync());
  ASSERT_TRUE((*app)->close());
  ASSERT_TRUE((*other)->close());
  EXPECT_EQ(test::readFile(p), "one\ntwo\nthree\n");
}

TEST(WindowsFileSystem, TempFolderAndExecutable) {
  WindowsFileSystem fs;
  const std::string temp = fs.tempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\') << temp;
  wchar_t sys[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, sys);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(temp + "\\", win::narrow(std::wstring_view(sys, n)));
  EXPECT_EQ(WorkingArea::under(temp).tempRoot, temp + "\\vesk-updater");
  auto tempInfo = fs.stat(temp);
  ASSERT_TRUE(tempInfo);
  EXPECT_TRUE(tempInfo->isDir);

  auto exe = fs.executablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  ASSERT_GT(exe->size(), 3u);
  EXPECT_EQ(exe->substr(1, 2), ":\\") << *exe;
  EXPECT_EQ(exe->substr(exe->size() - 4), ".exe") << *exe;
  auto exeInfo = fs.stat(*exe);
  ASSERT_TRUE(exeInfo);
  EXPECT_FALSE(exeInfo->isDir);
}

}  // namespace
}  // namespace vesk
