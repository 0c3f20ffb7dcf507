/*
 * Checks the atomic write and the bounded read of whole files, with a FaultyFileSystem laid over
 * the real one to make a chosen step fail on a chosen path. Each case gets a new temporary folder
 * and a new wrapper, so neither faults nor recorded calls carry over. The write cases compare the
 * folder's content, the error and, on success, the order of calls; the read cases compare the text
 * or the start of the error message.
 */
#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/part_path.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::FaultyFileSystem;
using test::FsOp;
using test::TempDir;

// Directory iteration has no fixed order, so the names are sorted before they are compared with an
// expected list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever step fails, the target keeps its old content, no temporary file is left, and the
// error is that of the step that failed (not of the clean-up after it).
TEST(WholeFile, AtomicWriteLeavesTheOldContentOrTheNewAndNoTemporary) {
  struct Case {
    const char* name;
    std::optional<FsOp> failing;
  };
  const Case cases[] = {
      {"success", std::nullopt},       {"create fails", FsOp::kCreate},
      {"write fails", FsOp::kWrite},   {"sync fails", FsOp::kSync},
      {"close fails", FsOp::kClose},   {"rename fails", FsOp::kRename},
  };
  const std::string newContent(100 * 1024, 'n');  // more than one write of a small buffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir / "index.json";
    // The name depends only on the target and the process id, so the test can work it out
    // beforehand and aim the fault at the file the writer will create.
    const std::string tmp = uniquePartPath(target);
    test::writeFile(target, "old");
    FaultyFileSystem fs(osFileSystem());
    const test::Fault fault = test::posixFault(ENOSPC);
    if (c.failing) fs.inject(*c.failing, tmp, fault);

    auto r = writeFileAtomic(fs, target, newContent);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"index.json"});
    if (!c.failing) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(test::readFile(target), newContent);
      // Flushed and closed before it takes the target's name.
      std::vector<FsOp> onTmp;
      // A rename is recorded under the path it moves from, which is why it closes this list
      // although it also concerns the target.
      for (const auto& call : fs.calls()) {
        if (call.path == tmp) onTmp.push_back(call.op);
      }
      EXPECT_EQ(onTmp, (std::vector<FsOp>{FsOp::kCreate, FsOp::kWrite, FsOp::kSync, FsOp::kClose,
                                          FsOp::kRename}));
      continue;
    }
    ASSERT_FALSE(r);
    // The target is passed too because a rename error names both paths.
    EXPECT_EQ(r.error().message(), test::faultError(*c.failing, tmp, fault, target).message());
    EXPECT_EQ(r.error().osCode(), ENOSPC);
    EXPECT_EQ(test::readFile(target), "old");
  }
}

TEST(WholeFile, ReadsTheWholeFileWithinItsLimit) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::uint64_t limit;
    std::optional<FsOp> failing;
    std::string wantError;  // its start; empty: success
  };
  // 200 * 1024 + 7 is 204807 bytes, so a limit of size() - 1 gives the 204806 in the error text
  // below. The limit is inclusive: a file of just that size is read.
  const std::string big(200 * 1024 + 7, 'b');  // several reads of the helper's buffer
  const Case cases[] = {
      {"empty", "", kNoSizeLimit, std::nullopt, ""},
      {"larger than a read", big, kNoSizeLimit, std::nullopt, ""},
      {"exactly at the limit", big, big.size(), std::nullopt, ""},
      {"empty at limit 0", "", 0, std::nullopt, ""},
      {"one byte past the limit", big, big.size() - 1, std::nullopt,
       "read {}: larger than 204806 bytes"},
      {"past a limit of 0", "x", 0, std::nullopt, "read {}: larger than 0 bytes"},
      {"missing", std::nullopt, kNoSizeLimit, std::nullopt, "open {}: "},
      {"read fails", big, kNoSizeLimit, FsOp::kRead, "read {}: "},
      {"close fails", "x", kNoSizeLimit, FsOp::kClose, "close {}: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "registry";
    if (c.content) test::writeFile(path, *c.content);
    FaultyFileSystem fs(osFileSystem());
    if (c.failing) fs.inject(*c.failing, path, test::posixFault(EIO));

    auto text = readWholeFile(fs, path, c.limit);
    if (c.wantError.empty()) {
      ASSERT_TRUE(text) << text.error().message();
      EXPECT_EQ(*text, *c.content);
      continue;
    }
    ASSERT_FALSE(text);
    std::string want = c.wantError;
    // The folder's name is known only at run time, so the table holds "{}" where the path belongs.
    want.replace(want.find("{}"), 2, path);
    // Only the start is compared, which leaves the system's own wording after the last colon open.
    EXPECT_EQ(text.error().message().rfind(want, 0), 0u) << text.error().message();
    // Only the case without a file may count as "does not exist"; a failed read or close must not
    // pass for a missing file.
    EXPECT_EQ(isNotExist(text.error()), !c.content);
  }
}

}  // namespace
}  // namespace vesk
