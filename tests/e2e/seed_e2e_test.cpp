// An update of an edited installation with the chunk cache empty (a player's temp folder
// cleaned): the updater finds in the installed file what it still holds and fetches only
// the rest, counted at the server; afterwards the cache holds nothing it can find again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "chunking/chunker.h"
#include "common/sha256.h"
#include "harness.h"
#include "platform/file_system.h"
#include "publish/release.h"
#include "release/decode.h"
#include "support/fake_clock.h"
#include "support/nginx_server.h"
#include "support/random_bytes.h"
#include "support/release_folder.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

const ChunkSizes kSizes{4096, 16384, 65536};

void publish(const std::string& src, const std::string& site) {
  FakeClock clock;
  publish::ReleaseOptions o;
  o.sourceDir = src;
  o.root = site;
  o.version = "2";
  o.keyPath = kTestReleaseKeyFile;
  o.chunkSizes = kSizes;
  auto r = publish::publishRelease(osFileSystem(), clock, o, nullptr);
  ASSERT_TRUE(r) << r.error().message();
}

// The hashes of the chunks requested from the server.
std::multiset<std::string> chunkRequests(const NginxServer& server) {
  std::multiset<std::string> out;
  for (const auto& l : server.accessLog()) {
    const auto at = l.find(" /chunks/");
    if (at == std::string::npos) continue;
    const std::string uri = l.substr(at + 1, l.find(' ', at + 1) - at - 1);
    out.insert(uri.substr(uri.rfind('/') + 1));
  }
  return out;
}

// The hashes of content cut by the publisher's chunker.
std::set<std::string> cutHashes(const std::string& content) {
  std::set<std::string> out;
  TempDir dir;
  writeFile(dir / "f", content);
  auto file = osFileSystem().openRead(dir / "f");
  EXPECT_TRUE(file);
  EXPECT_TRUE(chunkFile(**file, kSizes, [&](std::span<const std::uint8_t> p) -> Result<void> {
    Sha256 d;
    d.update(p);
    out.insert(d.finishHex());
    return {};
  }));
  return out;
}

// Regular files below dir (chunks and ".part" files of the cache).
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(e.path().string());
  }
  return out;
}

bool has(const std::vector<std::string>& out, const std::string& line) {
  return std::find(out.begin(), out.end(), line) != out.end();
}
std::vector<std::string> startingWith(const std::vector<std::string>& out, const std::string& p) {
  std::vector<std::string> hits;
  for (const auto& l : out) {
    if (l.starts_with(p)) hits.push_back(l);
  }
  return hits;
}

// Each row: what is installed (none: no file), what the release holds, whether the manifest
// names a chunker this updater knows, and how many chunks may travel at most. A release chunk
// travels unless the installed file holds its bytes where the release has them, or the
// installed file cut by the publisher's chunker has it: so exactly the chunks that hold new
// bytes, and a neighbour or two where an insertion or deletion moved the chunker's cuts.
TEST(SeedE2E, AnEditedFileFetchesOnlyTheChunksThatHoldNewBytes) {
  const std::string original = randomBytes(1'500'000, 1);
  auto edited = [&](std::size_t at, std::size_t erase, const std::string& insert) {
    return original.substr(0, at) + insert + original.substr(at + erase);
  };
  std::string damaged = original;
  for (std::size_t i = 400'000; i < 400'100; ++i) damaged[i] = static_cast<char>(~damaged[i]);
  struct Case {
    const char* name;
    std::optional<std::string> installed;
    std::string release;
    bool knownChunker = true;
    std::size_t most = 0;  // 0: no bound beyond the rule
  };
  const Case cases[] = {
      {"9 bytes changed in place", original, edited(700'000, 9, "DEMO EDIT"), true, 2},
      {"bytes inserted at the start", original, edited(0, 0, "new header"), true, 3},
      {"bytes inserted in the middle", original, edited(750'000, 0, randomBytes(5'000, 2)), true,
       3},
      {"bytes deleted", original, edited(750'000, 3'000, ""), true, 3},
      {"installed file truncated", original.substr(0, 1'000'000), original},
      {"installed file absent", std::nullopt, original},
      {"installed file replaced by unrelated bytes", randomBytes(1'500'000, 3), original},
      {"installed bytes damaged", damaged, original, true, 2},
      {"chunker unknown: 9 bytes changed in place", original, edited(700'000, 9, "DEMO EDIT"),
       false, 2},
      {"chunker unknown: bytes inserted at the start", original, edited(0, 0, "new header"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    writeFile(work / "src/data/big.pak", c.release);
    writeFile(work / "src/readme.txt", "unchanged\n");
    publish(work / "src", work / "site");
    if (!c.knownChunker) {
      // As a manifest of a chunker this updater does not know: the same-offset look only.
      std::string json = readFile(work / "site/manifest-2.json");
      const std::string name = "\"" + std::string(kChunkerName) + "\"";
      ASSERT_NE(json.find(name), std::string::npos);
      json.replace(json.find(name), name.size(), "\"gear-v999\"");
      writeFile(work / "site/manifest-2.json", json);
      writeFile(work / "site/manifest-2.sig", signWithTestKey(json));
    }
    Installation game;
    writeFile(game / "readme.txt", "unchanged\n");
    if (c.installed) writeFile(game / "data/big.pak", *c.installed);

    NginxServer server(work / "site", e2ePort());
    ProcessResult r = game.runUpdater();
    server.stop();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(game / "data/big.pak") == c.release);

    auto man = decodeManifest(readFile(work / "site/manifest-2.json"));
    ASSERT_TRUE(man);
    auto big = std::find_if(man->files.begin(), man->files.end(),
                            [](const FileEntry& f) { return f.path == "data/big.pak"; });
    ASSERT_NE(big, man->files.end());
    const std::set<std::string> recut =
        c.installed && c.knownChunker ? cutHashes(*c.installed) : std::set<std::string>{};
    std::set<std::string> all, travel;
    std::size_t offset = 0;
    for (const Chunk& ch : big->chunks) {
      const auto size = static_cast<std::size_t>(ch.size);
      const bool inPlace = c.installed && offset + size <= c.installed->size() &&
                           sha256Hex(c.installed->substr(offset, size)) == ch.sha256;
      all.insert(ch.sha256);
      if (!inPlace && !recut.contains(ch.sha256)) travel.insert(ch.sha256);
      offset += size;
    }
    const std::multiset<std::string> fetched = chunkRequests(server);
    EXPECT_EQ(fetched, std::multiset<std::string>(travel.begin(), travel.end()));
    if (c.most > 0) {
      EXPECT_LE(fetched.size(), c.most);
    }
    if (!c.installed) {
      EXPECT_EQ(fetched.size(), all.size());
    }

    const auto out = lines(r.out);
    const std::size_t reused = all.size() - travel.size();
    EXPECT_EQ(startingWith(out, "Reused chunks from installed files: "),
              reused > 0 ? std::vector<std::string>{"Reused chunks from installed files: " +
                                                    std::to_string(reused)}
                         : std::vector<std::string>{})
        << r.out;
    EXPECT_TRUE(has(out, "Prefetch chunks: " + std::to_string(travel.size()))) << r.out;
    // The installed file holds every chunk now: the cache keeps none.
    EXPECT_EQ(filesBelow(game.tmp() + "/vesk-updater/cache/chunks"), std::vector<std::string>{});
  }
}

// A run that fails keeps what it fetched and found, so the retry asks only for the rest.
TEST(SeedE2E, AFailedRunKeepsItsChunksForTheRetry) {
  TempDir work;
  const std::string original = randomBytes(600'000, 4);
  std::string release = original;
  release.replace(100'000, 4, "EDIT");
  release.replace(500'000, 4, "EDIT");
  writeFile(work / "src/data/big.pak", release);
  publish(work / "src", work / "site");
  Installation game;
  writeFile(game / "data/big.pak", original);

  // Every chunk that holds an edit is refused for now.
  std::set<std::string> withEdits;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work / "site/chunks")) {
    if (entry.is_directory()) continue;
    const std::string bytes = readFile(entry.path().string());
    if (bytes.find("EDIT") == std::string::npos) continue;
    withEdits.insert(entry.path().filename().string());
    std::filesystem::rename(entry.path(), entry.path().string() + ".away");
  }
  ASSERT_EQ(withEdits.size(), 2u);
  {
    NginxServer server(work / "site", e2ePort());
    ProcessResult failed = game.runUpdater();
    server.stop();
    EXPECT_EQ(failed.exitStatus, 1) << failed.out;
    EXPECT_TRUE(has(lines(failed.out), "Reused chunks from installed files: " +
                                           std::to_string(cutHashes(release).size() - 2)))
        << failed.out;
  }
  const auto kept = filesBelow(game.tmp() + "/vesk-updater/cache/chunks");
  EXPECT_EQ(kept.size(), cutHashes(release).size() - 2);

  for (const auto& entry : std::filesystem::recursive_directory_iterator(work / "site/chunks")) {
    const std::string p = entry.path().string();
    if (p.ends_with(".away")) std::filesystem::rename(p, p.substr(0, p.size() - 5));
  }
  NginxServer server(work / "site", e2ePort());
  ProcessResult retry = game.runUpdater();
  server.stop();
  ASSERT_EQ(retry.exitStatus, 0) << retry.out << retry.err;
  EXPECT_TRUE(readFile(game / "data/big.pak") == release);
  EXPECT_TRUE(startingWith(lines(retry.out), "Reused chunks").empty()) << retry.out;
  const auto fetched = chunkRequests(server);
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()), withEdits);
}

}  // namespace
}  // namespace vesk::test
