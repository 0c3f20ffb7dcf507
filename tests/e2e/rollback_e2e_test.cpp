// A server that offers an older release than the one installed, with its valid signature
// (a replayed index, a stale mirror): the updater refuses it before it asks for a chunk, and
// a rollback made on purpose (the old content published again as a new release) installs.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "plan/release_record.h"
#include "platform/file_system.h"
#include "support/nginx_server.h"
#include "support/release_folder.h"

namespace vesk::test {
namespace {

ReleaseSpec releaseOf(const std::string& version, const std::string& createdAt, char fill) {
  ReleaseSpec r;
  r.version = version;
  r.createdAt = createdAt;
  r.chunkSize = 1000;
  r.files = {{"data/a.pak", std::string(2500, fill)}, {"readme.txt", version + "\n"}};
  return r;
}

void expectInstalled(const Installation& game, const ReleaseSpec& release) {
  for (const ReleaseFile& f : release.files) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(readFile(game / f.path) == f.content);
  }
}

// Requests for chunks in the server's log.
long chunkRequests(const std::vector<std::string>& log) {
  return std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find(" /chunks/") != std::string::npos;
  });
}

TEST(RollbackE2E, AnOlderSignedReleaseIsRefusedAndARepublishedOneInstalls) {
  TempDir site;
  const ReleaseSpec v1 = releaseOf("1.0", "2026-12-01T10:00:00Z", '1');
  const ReleaseSpec v2 = releaseOf("2.0", "2026-12-02T10:00:00Z", '2');
  Installation game;

  writeRelease(site.path(), v2);
  {
    NginxServer server(site.path(), e2ePort());
    ProcessResult r = game.runUpdater();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    server.stop();
    EXPECT_GT(chunkRequests(server.accessLog()), 0);  // the log shows chunk requests
  }
  expectInstalled(game, v2);
  const std::string record = readFile(game / kReleaseRecordName);

  // The server goes back to version 1: its index names it, its manifest is signed.
  writeRelease(site.path(), v1);
  {
    NginxServer server(site.path(), e2ePort());
    ProcessResult r = game.runUpdater();
    server.stop();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::string refused =
        "Update failed: refusing to go back to an older release: manifest-1.0.json (version "
        "1.0, created 2026-12-01T10:00:00Z) is older than version 2.0 (manifest-2.0.json, "
        "created 2026-12-02T10:00:00Z), which this game folder was last updated to";
    auto out = lines(r.out);
    EXPECT_NE(std::find(out.begin(), out.end(), refused), out.end()) << r.out;
    EXPECT_NE(readFile(game / "updater_crash.log").find(refused), std::string::npos);
    EXPECT_EQ(chunkRequests(server.accessLog()), 0);
  }
  expectInstalled(game, v2);
  EXPECT_EQ(readFile(game / kReleaseRecordName), record);

  // Going back on purpose: version 1's content published again, as a new release.
  ReleaseSpec v3 = v1;
  v3.version = "3.0";
  v3.createdAt = "2026-12-03T10:00:00Z";
  writeRelease(site.path(), v3);
  {
    NginxServer server(site.path(), e2ePort());
    ProcessResult r = game.runUpdater();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  expectInstalled(game, v3);
  auto applied = readReleaseRecord(osFileSystem(), game / kReleaseRecordName);
  ASSERT_TRUE(applied && *applied);
  EXPECT_EQ(**applied, (ReleaseRecord{"2026-12-03T10:00:00Z", "3.0", "manifest-3.0.json"}));
}

}  // namespace
}  // namespace vesk::test
