// Running a program to its end: the real processes of small shell scripts.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// An executable shell script in dir.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  test::writeFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(RunChild, GivesWhatItPrintsAndItsStatus) {
  test::TempDir dir;
  const char* path = std::getenv("PATH");
  struct Case {
    const char* name;
    std::string body;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"the variable given, the others kept",
       "echo \"check=$VESK_SELF_CHECK\"; echo \"path=$PATH\"; echo noise >&2",
       "check=1\npath=" + std::string(path != nullptr ? path : "") + "\n", 0},
      {"an empty standard input", "read line; echo \"read $?\"", "read 1\n", 0},
      {"its exit status", "echo bye; exit 3", "bye\n", 3},
      {"output past the bound is dropped", "head -c 100000 /dev/zero | tr '\\0' x",
       std::string(1000, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runChild(script(dir, "probe", c.body), {{"VESK_SELF_CHECK", "1"}},
                      ChildLimits{10s, 1000});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->exitCode, c.status);
  }
}

TEST(RunChild, ProgramsThatDoNotStartOrDoNotEnd) {
  test::TempDir dir;
  const std::string garbage = dir / "truncated";
  test::writeFile(garbage, std::string("\x7f" "ELF\x02\x01", 6));
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"not a program", garbage, "start " + garbage + ": Exec format error"},
      {"no file", dir / "missing", "start " + (dir / "missing") + ": No such file or directory"},
      {"one that runs on", script(dir, "hangs", "exec sleep 60"),
       (dir / "hangs") + " did not end within 300 ms"},
      {"one that closes its output and runs on", script(dir, "detaches", "exec sleep 60 >&-"),
       (dir / "detaches") + " did not end within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto r = runChild(c.program, {}, ChildLimits{300ms, 1000});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

}  // namespace
}  // namespace vesk
