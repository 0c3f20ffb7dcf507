// A release made by vesk-publish, served by nginx and installed by the real updater: the
// installed folder equals the published folder byte for byte, and an update fetches only
// the chunks that changed. Chunks that shrink travel as their gzip copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "harness.h"
#include "platform/file_system.h"
#include "publish/release.h"
#include "support/fake_clock.h"
#include "support/nginx_server.h"
#include "support/release_key.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

// Every regular file below dir with its content, by relative path.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      out[e.path().lexically_relative(dir).generic_string()] = readFile(e.path().string());
    }
  }
  return out;
}

std::string pseudoRandom(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

void publish(const std::string& src, const std::string& site, const std::string& version) {
  FakeClock clock;
  publish::ReleaseOptions o;
  o.sourceDir = src;
  o.root = site;
  o.version = version;
  o.keyPath = kTestReleaseKeyFile;
  o.chunkSizes = {4096, 16384, 65536};
  auto r = publish::publishRelease(osFileSystem(), clock, o, nullptr);
  ASSERT_TRUE(r) << r.error().message();
}

// Text-like bytes that deflate shrinks to about half, so their chunks get gzip copies.
std::string letters(std::size_t n, std::uint32_t seed) {
  std::string s = pseudoRandom(n, seed);
  for (auto& c : s) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 15));
  return s;
}

// Successful requests of gzip copies of chunks.
std::size_t copyRequests(const NginxServer& server) {
  auto log = server.accessLog();
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find(" /chunks/") != std::string::npos && l.find(".gz ") != std::string::npos &&
           l.ends_with(" 200");
  }));
}

std::size_t chunkRequests(const NginxServer& server) {
  auto log = server.accessLog();
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find(" /chunks/") != std::string::npos && l.ends_with(" 200");
  }));
}

TEST(PublishRoundTripE2E, InstalledFolderEqualsThePublishedOne) {
  TempDir work;
  const std::string src = work / "src", site = work / "site";
  writeFile(src + "/data/world/terrain.pak", pseudoRandom(1'500'000, 1));
  writeFile(src + "/data/empty.bin", "");
  writeFile(src + "/config/game.cfg", "volume=80\n");
  writeFile(src + "/readme.txt", "hello\n");
  writeFile(src + "/data/maps/world.cfg", letters(300'000, 2));
  publish(src, site, "1");
  NginxServer server(site, e2ePort());

  Installation game;
  ProcessResult first = game.runUpdater();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  auto installed = tree(game.root());
  installed.erase("vesk-updater");
  installed.erase("vesk-updater.lock");
  EXPECT_EQ(installed.erase("vesk-updater.release"), 1u);  // the release applied
  EXPECT_TRUE(installed == tree(src)) << first.out;
  const std::size_t firstChunks = chunkRequests(server);
  EXPECT_GT(firstChunks, 20u);
  // The map's chunks came as their gzip copies and were inflated into the same bytes.
  EXPECT_GT(copyRequests(server), 5u);

  // Version 2: a few bytes changed inside the large file and one small file changed.
  std::string terrain = readFile(src + "/data/world/terrain.pak");
  terrain.replace(700'000, 9, "DEMO EDIT");
  writeFile(src + "/data/world/terrain.pak", terrain);
  writeFile(src + "/config/game.cfg", "volume=60\n");
  publish(src, site, "2");

  ProcessResult second = game.runUpdater();
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  installed = tree(game.root());
  installed.erase("vesk-updater");
  installed.erase("vesk-updater.lock");
  EXPECT_EQ(installed.erase("vesk-updater.release"), 1u);  // the release applied
  EXPECT_TRUE(installed == tree(src)) << second.out;
  const std::size_t secondChunks = chunkRequests(server) - firstChunks;
  EXPECT_GE(secondChunks, 2u);
  EXPECT_LE(secondChunks, 4u);
}

}  // namespace
}  // namespace vesk::test
