// vesk-publish verify on a deployed site over HTTPS (nginx): the checks of the folder form,
// made on what the server actually serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "common/sha256.h"
#include "platform/file_system.h"
#include "publish/cli.h"
#include "support/fake_clock.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/release_folder.h"
#include "support/test_tls.h"

namespace vesk::test {
namespace {

struct Verified {
  int status;
  std::vector<std::string> out;
};

Verified verifySite(const std::string& url) {
  trustTestCA();
  FakeClock clock;
  std::ostringstream out, err;
  int status = publish::runCli({"vesk-publish", "verify", url, "--pubkey", kTestReleasePubKey},
                               publish::CliEnv{osFileSystem(), clock, out, err});
  return {status, lines(out.str())};
}

TEST(VerifySiteE2E, FindsChunksMissingFromAndDamagedOnAServedMirror) {
  TempDir site;
  ReleaseSpec release;
  release.version = "2.0";
  release.compressedCopies = true;
  std::string text;
  while (text.size() < 3 * 4096) text += "text that deflate shrinks well.. ";
  release.files = {{"data/noise.pak", randomBytes(3 * 4096, 5)}, {"data/text.txt", text}};
  writeRelease(site.path(), release);
  NginxServer server(site.path());

  Verified sound = verifySite(server.baseURL() + "/");
  EXPECT_EQ(sound.status, 0);
  ASSERT_EQ(sound.out.size(), 2u);
  const std::string checked = sound.out[0];
  EXPECT_TRUE(checked.starts_with("manifest-2.0.json: signature good, 2 files, ")) << checked;
  EXPECT_EQ(sound.out[1], "ok");

  const std::vector<std::string> noise = chunkHashes(release.files[0].content, 4096);
  const std::vector<std::string> copied = chunkHashes(text, 4096);
  auto file = [&](const std::string& h) { return site / ("chunks/" + h.substr(0, 2) + "/" + h); };
  const auto copySize = std::filesystem::file_size(file(copied[0]) + ".gz");
  std::filesystem::remove(file(noise[0]));
  writeFile(file(noise[1]), std::string(4096, 'x'));
  writeFile(file(copied[0]) + ".gz", "not gzip");
  const std::string url = server.baseURL();
  Verified damaged = verifySite(url);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out,
            (std::vector<std::string>{
                checked,
                "problem: manifest-2.0.json: chunk " + noise[0] + " missing (GET " + url +
                    "/chunks/" + noise[0].substr(0, 2) + "/" + noise[0] + ": 404 Not Found)",
                "problem: manifest-2.0.json: chunk " + noise[1] + " damaged (its bytes hash to " +
                    sha256Hex(std::string(4096, 'x')) + ")",
                "problem: manifest-2.0.json: compressed copy of chunk " + copied[0] + " has 8 " +
                    "bytes, the manifest says " +
                    std::to_string(copySize),
                "3 problems"}));
}

}  // namespace
}  // namespace vesk::test
