#include "publish/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "release/decode.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "unit/publish/publish_fixture.h"

namespace vesk::publish {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Takes the arguments by value so that the program name can go in front, as in a real argv. Clock
// and streams are new for each call; what one run leaves for the next is on disk.
Outcome run(std::vector<std::string> args) {
  test::FakeClock clock;
  std::ostringstream out, err;
  args.insert(args.begin(), "vesk-publish");
  int status = runCli(args, CliEnv{osFileSystem(), clock, out, err});
  return {status, out.str(), err.str()};
}

TEST(Cli, HelpForEverySubcommandAndUsageErrors) {
  for (const char* sub : {"keygen", "release", "verify"}) {
    SCOPED_TRACE(sub);
    Outcome r = run({sub, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("vesk-publish ") + sub), std::string::npos) << r.out;
  }
  const std::string releaseHelp = run({"release", "--help"}).out;
  for (const char* option : {"--no-compress", "--compress-level"}) {
    EXPECT_NE(releaseHelp.find(option), std::string::npos) << option;
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Nothing named here is created by the test. Status 2, not 1, shows that the arguments
  // themselves are refused. The levels 0 and 13 lie just outside the accepted 1 to 12.
  const Case usage[] = {
      {"no subcommand", {}},
      {"unknown subcommand", {"publish"}},
      {"keygen without --out", {"keygen"}},
      {"release without --key", {"release", "src", "--version", "1", "--out", "root"}},
      {"chunk size not a number",
       {"release", "src", "--version", "1", "--key", "k", "--out", "r", "--min-chunk", "big"}},
      {"compress level below 1",
       {"release", "src", "--version", "1", "--key", "k", "--out", "r", "--compress-level", "0"}},
      {"compress level above 12",
       {"release", "src", "--version", "1", "--key", "k", "--out", "r", "--compress-level", "13"}},
      {"a compress level without compressing",
       {"release", "src", "--version", "1", "--key", "k", "--out", "r", "--no-compress",
        "--compress-level", "9"}},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.args).status, 2);
  }
}

TEST(Cli, KeygenThenReleaseAndTheirFailures) {
  test::TempDir dir;
  Outcome key = run({"keygen", "--out", dir / "k.pem"});
  ASSERT_EQ(key.status, 0) << key.err;
  EXPECT_EQ(key.out.size(), 45u);  // 44 characters and a line feed

  test::writeFile(dir / "src/a.txt", "a");
  Outcome rel = run({"release", dir / "src", "--version", "1", "--key", dir / "k.pem", "--out",
                     dir / "root", "--created-at", "2026-01-02T03:04:05Z"});
  ASSERT_EQ(rel.status, 0) << rel.err;
  // The source is a single file of one byte, hence one chunk, and in an empty root that chunk is
  // new.
  EXPECT_EQ(rel.out, "published manifest-1.json: 1 files, 1 B; 1 chunks, 1 new (1 B)\n");
  EXPECT_EQ(rel.err, "");  // not a terminal: no progress line

  // Leaves off the line feed so that the key can be given to --pubkey as it is.
  std::string pub = key.out.substr(0, 44);
  Outcome good = run({"verify", dir / "root", "--pubkey", pub});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(good.out, "manifest-1.json: signature good, 1 files, 1 chunks\nok\n");
  // Only the signature goes; the manifest stays readable, so verify still counts its files and
  // chunks before it reports the problem.
  std::remove((dir / "root/manifest-1.sig").c_str());
  Outcome bad = run({"verify", dir / "root", "--pubkey", pub});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out,
            "manifest-1.json: signature BAD, 1 files, 1 chunks\n"
            "problem: manifest-1.json: open " +
                (dir / "root/manifest-1.sig") + ": No such file or directory\n1 problem\n");

  // The signature is still gone here, so the manifest alone is enough to make version 1 count as
  // taken.
  Outcome again = run(
      {"release", dir / "src", "--version", "1", "--key", dir / "k.pem", "--out", dir / "root"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.rfind("vesk-publish: release 1 already exists", 0), 0u) << again.err;

  // Version 2 is unused, which leaves the time as the only reason to fail.
  Outcome badTime = run({"release", dir / "src", "--version", "2", "--key", dir / "k.pem", "--out",
                         dir / "root", "--created-at", "yesterday"});
  EXPECT_EQ(badTime.status, 1);
  EXPECT_EQ(badTime.err, "vesk-publish: created-at is not an RFC 3339 date-time: yesterday\n");
}

TEST(Cli, ReleaseCarriesTheUpdaterGiven) {
  test::TempDir dir;
  test::writeFile(dir / "src/a.txt", "a");
  test::writeFile(dir / "out/vesk-updater.exe", "MZ the new updater");
  Outcome rel = run({"release", dir / "src", "--version", "1", "--key", test::kTestReleaseKeyFile,
                     "--out", dir / "root", "--updater", dir / "out/vesk-updater.exe",
                     "--updater-version", "1.0.4", "--updater-path", "bin/vesk-updater.exe"});
  ASSERT_EQ(rel.status, 0) << rel.err;
  auto m = decodeManifest(test::readFile(dir / "root/manifest-1.json"));
  ASSERT_TRUE(m && m->self);
  EXPECT_EQ(m->self->version, "1.0.4");
  EXPECT_EQ(m->self->path, "bin/vesk-updater.exe");
  EXPECT_EQ(m->self->size, 18);
  EXPECT_EQ(m->self->chunks.size(), 1u);

  Outcome noVersion = run({"release", dir / "src", "--version", "2", "--key",
                           test::kTestReleaseKeyFile, "--out", dir / "root", "--updater",
                           dir / "out/vesk-updater.exe"});
  EXPECT_EQ(noVersion.status, 1);
  EXPECT_EQ(noVersion.err, "vesk-publish: --updater needs --updater-version\n");
}

}  // namespace
}  // namespace vesk::publish
