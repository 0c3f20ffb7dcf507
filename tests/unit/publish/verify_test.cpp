/*
 * Publishes small releases into temporary folders, damages them and compares what verifyRoot
 * reports with the texts wanted. Published lays out a sound release and keeps its decoded
 * manifest, from which the tests work out chunk paths and expected problems; WithCopies does the
 * same with text that gzip can shrink. Damage is done on disk, and where the manifest itself must
 * change it is signed again, so that the signature does not add a second problem. Each table case
 * gets a release of its own, since damage is never undone. Problems are mostly compared by their
 * start, because the rest can hold a digest or a system message.
 */
#include "publish/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/file_system.h"
#include "publish/chunk_store.h"
#include "publish/documents.h"
#include "release/decode.h"
#include "support/ed25519_signer.h"
#include "support/fake_clock.h"
#include "support/release_folder.h"
#include "support/temp_dir.h"
#include "unit/publish/publish_fixture.h"

namespace vesk::publish {
namespace {

using test::readFile;
using test::writeFile;

// A sound release "1" made from two source files. The tests count on the manifest listing the big
// a.pak as files[0] and the three-byte b/c.txt as files[1]. The folder lives as long as this
// object, so paths taken from it must not outlive it.
struct Published {
  test::TempDir dir;
  std::string root = dir / "root";
  Manifest manifest;

  // With chunks of at most 65536 bytes, 200'000 bytes need at least four of them, as three hold
  // only 196'608. Random content also keeps the chunks distinct, so damage to one chunk file does
  // not touch another entry of the manifest.
  explicit Published(const std::string& content = test::randomBytes(200'000, 1)) {
    writeFile(dir / "src/a.pak", content);
    writeFile(dir / "src/b/c.txt", "see");
    test::FakeClock clock;
    auto o = test::releaseOptions(dir / "src", root, "1");
    o.chunkSizes = {4096, 16384, 65536};
    o.fallback = true;
    auto s = publishRelease(osFileSystem(), clock, o, nullptr);
    EXPECT_TRUE(s) << s.error().message();
    manifest = *decodeManifest(readFile(root + "/manifest-1.json"));
  }
  // Chunks are stored by digest under a folder named by its first two digits: a digest "ab12..."
  // lies at chunks/ab/ab12....
  std::string chunk(std::size_t file, std::size_t i) const {
    const auto& h = manifest.files[file].chunks[i].sha256;
    return root + "/chunks/" + h.substr(0, 2) + "/" + h;
  }
  // Replaces manifest-1 with m, signed with the release key.
  void resign(const Manifest& m) const {
    // The text is made once and used for both files, because the signature covers the exact bytes
    // of the manifest. Signing a second, differently spaced text would make it invalid.
    std::string json = manifestJson(m);
    writeFile(root + "/manifest-1.json", json);
    writeFile(root + "/manifest-1.sig", test::signWithTestKey(json));
  }
};

// Naming version "1" limits the check to manifest-1.json. With std::nullopt the fallback
// manifest.json is checked as well, so the tests for single faults keep the default to see
// problems of one manifest only.
VerifyReport verify(const Published& p, std::string pubKey = test::kTestReleasePubKey,
                    std::optional<std::string> version = "1") {
  test::FakeClock clock;
  auto r =
      verifyRoot(osFileSystem(), clock, {p.root, std::move(pubKey), std::move(version)}, nullptr);
  EXPECT_TRUE(r) << r.error().message();
  // A failed call has already been recorded above; the empty report lets the test go on without
  // reading a value that is not there.
  return r ? *r : VerifyReport{};
}

TEST(Verify, ASoundReleasePasses) {
  Published p;
  VerifyReport r = verify(p, test::kTestReleasePubKey, std::nullopt);
  // Comparing with an empty list, not just testing for emptiness, makes a failure print the
  // problems found.
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(r.checked.size(), 2u);  // the index's latest and the fallback manifest
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
  // counts after this prefix are left open.
  EXPECT_EQ(r.checked[0].rfind("manifest-1.json: signature good, 2 files, ", 0), 0u)
      << r.checked[0];
  EXPECT_EQ(r.checked[1].rfind("manifest.json: signature good", 0), 0u) << r.checked[1];
}

// Each fault in a release root is found and named.
TEST(Verify, FindsEachFault) {
  // One kind of damage and the problems it must give, in order. The want function runs after the
  // damage but reads p.manifest, which still holds the digests as published; each text it returns
  // is only the start of a problem.
  struct Case {
    const char* name;
    std::function<void(const Published&)> damage;
    std::string pubKey;
    std::function<std::vector<std::string>(const Published&)> want;
  };
  auto chunkName = [](const Published& p, std::size_t f, std::size_t i) {
    return p.manifest.files[f].chunks[i].sha256;
  };
  const Case cases[] = {
      {"a damaged chunk",
       [](const Published& p) {
         std::string bytes = readFile(p.chunk(0, 2));
         // One flipped bit leaves the length as it was, so only the digest can tell that the chunk
         // changed.
         bytes[100] ^= 1;
         writeFile(p.chunk(0, 2), bytes);
       },
       test::kTestReleasePubKey,
       [&](const Published& p) {
         return std::vector<std::string>{"manifest-1.json: chunk " + chunkName(p, 0, 2) +
                                         " damaged"};
       }},
      {"a missing chunk", [](const Published& p) { std::remove(p.chunk(1, 0).c_str()); },
       test::kTestReleasePubKey,
       [&](const Published& p) {
         return std::vector<std::string>{"manifest-1.json: chunk " + chunkName(p, 1, 0) +
                                         " missing"};
       }},
      {"a signature by another key", [](const Published&) {},
       test::Ed25519Signer(7).publicKeyBase64(),
       [](const Published&) {
         // Nothing on disk is touched here. The release is sound, and the one problem comes from
         // checking it with a different public key.
         return std::vector<std::string>{"manifest-1.json: manifest signature invalid"};
       }},
      {"a manifest changed after signing",
       [](const Published& p) {
         std::string json = readFile(p.root + "/manifest-1.json");
         // A blank between members leaves the JSON valid and its meaning unchanged. The signature
         // still fails because it is made over bytes, not over decoded values.
         json.insert(json.find("\"files\""), " ");
         writeFile(p.root + "/manifest-1.json", json);
       },
       test::kTestReleasePubKey,
       [](const Published&) {
         return std::vector<std::string>{"manifest-1.json: manifest signature invalid"};
       }},
      {"chunks that are sound but do not make the file",
       [](const Published& p) {
         Manifest m = p.manifest;
         // Both chunk files stay intact and the manifest gets a good signature, so the only thing
         // left to notice the swap is the digest of the whole file, which depends on the order of
         // its chunks.
         std::swap(m.files[0].chunks[0], m.files[0].chunks[1]);
         p.resign(m);
       },
       test::kTestReleasePubKey,
       [](const Published& p) {
         // The text stops before the digest, which would be that of the wrongly joined content and
         // is not worked out here.
         return std::vector<std::string>{"manifest-1.json: file " + p.manifest.files[0].path +
                                         ": its chunks make sha256 "};
       }},
      {"every fault at once",
       [](const Published& p) {
         // Chunks 0 and 3 are hit so that sound chunks lie between the two faults: the check has
         // to go on after the first one.
         std::string bytes = readFile(p.chunk(0, 0));
         bytes[0] ^= 1;
         writeFile(p.chunk(0, 0), bytes);
         std::remove(p.chunk(0, 3).c_str());
       },
       test::Ed25519Signer(7).publicKeyBase64(),
       [&](const Published& p) {
         // A bad signature does not end the check: it comes first, then the chunks in manifest
         // order. No problem about the file's own digest is wanted on top, although its chunks can
         // no longer make it.
         return std::vector<std::string>{
             "manifest-1.json: manifest signature invalid",
             "manifest-1.json: chunk " + chunkName(p, 0, 0) + " damaged",
             "manifest-1.json: chunk " + chunkName(p, 0, 3) + " missing"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the damage changes files on disk.
    Published p;
    // The cases reach up to chunk 3 of the first file.
    ASSERT_GE(p.manifest.files[0].chunks.size(), 4u);
    c.damage(p);
    VerifyReport r = verify(p, c.pubKey);
    std::vector<std::string> want = c.want(p);
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(r.problems.size(), want.size()) << ::testing::PrintToString(r.problems);
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(r.problems[i].rfind(want[i], 0), 0u) << r.problems[i];
    }
  }
}

// The updater a release carries is checked as a file is, named "self <path>".
TEST(Verify, ChecksTheUpdaterTheReleaseCarries) {
  test::TempDir dir;
  writeFile(dir / "src/a.txt", "a");
  // More than 65536 bytes, so the updater is cut into at least two chunks, which the swap further
  // down needs.
  writeFile(dir / "vesk-updater", test::randomBytes(100'000, 3));
  test::FakeClock clock;
  auto o = test::releaseOptions(dir / "src", dir / "root", "1");
  o.chunkSizes = {4096, 16384, 65536};
  o.updaterExe = dir / "vesk-updater";
  o.updaterVersion = "1.0.4";
  ASSERT_TRUE(publishRelease(osFileSystem(), clock, o, nullptr));
  auto m = decodeManifest(readFile(dir / "root/manifest-1.json"));
  ASSERT_TRUE(m && m->self && m->self->chunks.size() > 1);
  // The one-byte a.txt is a single chunk; the updater adds its own. The report thus counts the
  // updater's chunks but still says "1 files", since the updater is not an entry of the file list.
  const std::size_t chunks = 1 + m->self->chunks.size();

  // Reads the root from disk at each call, so the same check serves before and after the manifest
  // is replaced.
  auto check = [&] {
    auto r = verifyRoot(osFileSystem(), clock, {dir / "root", test::kTestReleasePubKey, "1"},
                        nullptr);
    EXPECT_TRUE(r);
    return r ? *r : VerifyReport{};
  };
  VerifyReport good = check();
  EXPECT_EQ(good.problems, std::vector<std::string>{});
  ASSERT_EQ(good.checked.size(), 1u);
  EXPECT_EQ(good.checked[0].rfind("manifest-1.json: signature good, 1 files, " +
                                      std::to_string(chunks) + " chunks",
                                  0),
            0u)
      << good.checked[0];

  // Chunks that are sound but in the wrong order do not make the updater.
  Manifest swapped = *m;
  // The manifest is signed again below, which leaves the updater's whole digest as the only check
  // that can fail.
  std::swap(swapped.self->chunks[0], swapped.self->chunks[1]);
  std::string json = manifestJson(swapped);
  writeFile(dir / "root/manifest-1.json", json);
  writeFile(dir / "root/manifest-1.sig", test::signWithTestKey(json));
  VerifyReport bad = check();
  ASSERT_EQ(bad.problems.size(), 1u);
  EXPECT_EQ(bad.problems[0].rfind("manifest-1.json: file self vesk-updater: its chunks make sha256 ", 0),
            0u)
      << bad.problems[0];
}

// A release with gzip copies: one file of compressible text, several chunks.
struct WithCopies : Published {
  // Gzip cannot shrink random bytes, so this content is compressible text. The tests assert that
  // the chunks they use really have a copy.
  WithCopies() : Published(test::compressibleBytes(200'000, 4)) {}
  // Hides the two-argument chunk of the base, which gives a path; this one gives the manifest
  // entry. It is a reference, so a change to p.manifest shows in later calls.
  const Chunk& chunk(std::size_t i) const { return manifest.files[0].chunks[i]; }
  std::string copy(std::size_t i) const { return copyPath(root, chunk(i).sha256); }
};

// Each fault of a copy is one problem, named for the copy.
TEST(Verify, FindsEachFaultOfACopy) {
  // Here damage may also change p.manifest, so it takes p as non-const. As want runs afterwards,
  // it sees the changed sizes.
  struct Case {
    const char* name;
    std::function<void(WithCopies&)> damage;
    std::function<std::string(const WithCopies&)> want;  // the whole problem, or its start
  };
  auto of = [](const WithCopies& p, std::size_t i) {
    return "manifest-1.json: compressed copy of chunk " + p.chunk(i).sha256;
  };
  auto size = [](const WithCopies& p, std::size_t i) {
    return std::to_string(p.chunk(i).compressedSize);
  };
  const Case cases[] = {
      {"wrong bytes",
       [](WithCopies& p) {
         std::string bytes = readFile(p.copy(1));
         // The length stays right, so the fault shows only when the copy is inflated. The wanted
         // text ends at the chunk's name, as the wording depends on what the changed byte breaks.
         bytes[bytes.size() / 2] ^= 0x55;
         writeFile(p.copy(1), bytes);
       },
       [&](const WithCopies& p) { return of(p, 1); }},
      {"another chunk's copy",
       [](WithCopies& p) {
         writeFile(p.copy(1), readFile(p.copy(2)));
         // The stated length follows the swapped-in copy, so the length check passes and the
         // stream inflates without error. Only the digest of the result shows that it belongs to
         // chunk 2.
         p.manifest.files[0].chunks[1].compressedSize = p.chunk(2).compressedSize;
         p.resign(p.manifest);
       },
       [&](const WithCopies& p) {
         return of(p, 1) + " inflates to " + std::to_string(p.chunk(2).size) +
                " bytes that hash to " + p.chunk(2).sha256 + ", not to the chunk";
       }},
      {"truncated",
       [](WithCopies& p) {
         std::string bytes = readFile(p.copy(1));
         // The manifest keeps the old length: a copy of 5000 bytes would be reported as having
         // 4990 where the manifest says 5000.
         writeFile(p.copy(1), bytes.substr(0, bytes.size() - 10));
       },
       [&](const WithCopies& p) {
         return of(p, 1) + " has " + std::to_string(p.chunk(1).compressedSize - 10) +
                " bytes, the manifest says " + size(p, 1);
       }},
      {"truncated, and the manifest agrees",
       [](WithCopies& p) {
         std::string bytes = readFile(p.copy(1));
         writeFile(p.copy(1), bytes.substr(0, bytes.size() - 10));
         // Now the length agrees with the file, and the fault is left for the inflating step. Ten
         // bytes reach past the eight-byte gzip trailer into the compressed data.
         p.manifest.files[0].chunks[1].compressedSize -= 10;
         p.resign(p.manifest);
       },
       [&](const WithCopies& p) { return of(p, 1) + " ends inside its gzip stream"; }},
      {"longer than stated", [](WithCopies& p) { writeFile(p.copy(1), readFile(p.copy(1)) + "x"); },
       [&](const WithCopies& p) {
         return of(p, 1) + " has " + std::to_string(p.chunk(1).compressedSize + 1) +
                " bytes, the manifest says " + size(p, 1);
       }},
      {"bytes after the stream",
       [](WithCopies& p) {
         writeFile(p.copy(1), readFile(p.copy(1)) + "trailing");
         // The eight bytes of "trailing" are counted in the manifest, so the length passes and the
         // check must notice that the stream ends before the file does.
         p.manifest.files[0].chunks[1].compressedSize += 8;
         p.resign(p.manifest);
       },
       [&](const WithCopies& p) {
         return of(p, 1) + " has bytes after the end of its gzip stream";
       }},
      {"missing", [](WithCopies& p) { std::remove(p.copy(1).c_str()); },
       [&](const WithCopies& p) { return of(p, 1) + " missing (open " + p.copy(1); }},
      {"an encoding other than gzip",
       [](WithCopies& p) {
         // The copies on disk are left alone. Exactly one problem is wanted for the whole
         // manifest, not one for each chunk that states a copy.
         p.manifest.compression = CompressionInfo{"br"};
         p.resign(p.manifest);
       },
       [](const WithCopies&) {
         return std::string(
             "manifest-1.json: compression encoding \"br\" is not gzip, the one updaters read");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithCopies p;
    ASSERT_TRUE(p.manifest.compression);
    // The cases use chunks 1 and 2, and both need a copy; a compressedSize of 0 means there is
    // none.
    ASSERT_GE(p.manifest.files[0].chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) ASSERT_GT(p.chunk(i).compressedSize, 0);
    // Checked before the damage, so that the single problem found later can only come from it.
    EXPECT_EQ(verify(p).problems, std::vector<std::string>{});
    c.damage(p);
    VerifyReport r = verify(p);
    ASSERT_EQ(r.problems.size(), 1u) << ::testing::PrintToString(r.problems);
    EXPECT_EQ(r.problems[0].rfind(c.want(p), 0), 0u) << r.problems[0];
  }
}

// An empty root and a version that was never published are findings in a report, while a key that
// cannot be read makes the call itself fail.
TEST(Verify, WhatCannotBeFound) {
  test::TempDir empty;
  test::FakeClock clock;
  auto none =
      verifyRoot(osFileSystem(), clock, {empty.path(), test::kTestReleasePubKey, {}}, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->problems,
            std::vector<std::string>{"nothing to verify: no index.json and no manifest.json in " +
                                     empty.path()});

  Published p;
  VerifyReport r = verify(p, test::kTestReleasePubKey, "9");
  ASSERT_EQ(r.problems.size(), 1u);
  // What follows "open " names the path and the system's reason, so it is not compared.
  EXPECT_EQ(r.problems[0].rfind("manifest-9.json: open ", 0), 0u) << r.problems[0];

  auto badKey = verifyRoot(osFileSystem(), clock, {p.root, "not a key", {}}, nullptr);
  ASSERT_FALSE(badKey);
  EXPECT_EQ(badKey.error().message().rfind("pubkey: illegal base64 data", 0), 0u);
}

}  // namespace
}  // namespace vesk::publish
