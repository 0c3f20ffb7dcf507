/*
 * Checks that a manifest kept on disk comes back for the URL it was kept under, and that a
 * missing, damaged, unreadable or half-replaced copy gives no result. A copy is two files in one
 * folder: the manifest's bytes, and a record that holds their size, digest and HTTP validators.
 * The fixture keeps both in memory: faults go in through the wrapper that the tested object uses,
 * while damage is written straight to the disk beneath it. Several tests store a good copy first
 * and then disturb it, so that an empty result has one cause.
 */
#include "release/kept_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace vesk {
namespace {

using test::FsOp;

const std::string kURL = "https://updates.test/manifest-2.4.1.json";
const HttpValidators kValidators{"W/\"65a-5f0\"", "Sat, 02 Jan 2027 10:00:00 GMT"};
// The closing CR LF counts: this is 22 bytes, the number the damage cases look for as "size 22" in
// the record. A change of length here must be made there too.
const std::string kBytes = "{\"version\": \"2.4.1\"}\r\n";

class KeptManifestTest : public ::testing::Test {
 protected:
  // Declaration order matters: fs wraps disk, and kept is built from fs and folder, so those must
  // exist before it. The size cases below step over the limit of 1024 bytes, with 2048 in a record
  // and 1025 in a copy.
  test::MemoryFileSystem disk;
  test::FaultyFileSystem fs{disk};
  const std::string folder = "/tmp/vesk-updater/manifest";
  KeptManifest kept{fs, folder, 1024};

  std::string bytesPath() const { return folder + "/last.json"; }
  std::string recordPath() const { return folder + "/last.record"; }
};

TEST_F(KeptManifestTest, KeptCopyIsFoundForItsOwnURLOnly) {
  EXPECT_FALSE(kept.find(kURL));  // nothing kept yet, not even the folder
  ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
  auto found = kept.find(kURL);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->validators, kValidators);
  EXPECT_EQ(found->bytes, kBytes);
  // These URLs differ from the kept one by a digit or by lacking the version, so a match on just
  // part of the URL would show here.
  EXPECT_FALSE(kept.find("https://updates.test/manifest-2.4.0.json"));
  EXPECT_FALSE(kept.find("https://updates.test/manifest.json"));

  // Another release's manifest takes its place.
  const std::string next = "https://updates.test/manifest-2.5.json";
  ASSERT_TRUE(kept.keep(next, {"\"e\"", ""}, "2.5"));
  EXPECT_FALSE(kept.find(kURL));
  ASSERT_TRUE(kept.find(next));
  EXPECT_EQ(kept.find(next)->bytes, "2.5");
  // The validator left out comes back empty, not filled from the copy that was replaced.
  EXPECT_EQ(kept.find(next)->validators, (HttpValidators{"\"e\"", ""}));
}

// Whatever a run ended early, another run or the disk did to the files: a copy the record
// does not describe exactly is not used.
TEST_F(KeptManifestTest, DamagedCopyIsNotUsed) {
  // Returns the damage as a closure that the case loop runs later, so path and change are captured
  // by value. An ASSERT that fails inside it ends the closure, not the test.
  const auto edit = [this](std::string path, std::function<std::string(std::string)> change) {
    return [this, path, change] {
      auto text = disk.get(path);
      ASSERT_TRUE(text) << text.error().message();
      ASSERT_TRUE(disk.put(path, change(*text)));
    };
  };
  // If the text is not found, EXPECT_NE fails and replace at npos throws std::out_of_range, so a
  // change in the record's format cannot let a case pass without its damage.
  const auto replaceIn = [](std::string from, std::string to) {
    return [from, to](std::string text) {
      const std::size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      return text.replace(at, from.size(), to);
    };
  };
  // The first three cases change the bytes and leave the record alone. "v" turned into "V" keeps
  // the size at 22, so the digest has to tell; cut short gives 21 bytes and longer gives 23. In
  // the line break case %0D%0A decodes to CR LF, which would split a request header in two.
  struct Case {
    std::string name;
    std::function<void()> damage;
  } cases[] = {
      {"a byte changed", edit(bytesPath(), [](std::string t) { return t.replace(2, 1, "V"); })},
      {"cut short", edit(bytesPath(), [](std::string t) { return t.substr(0, t.size() - 1); })},
      {"longer", edit(bytesPath(), [](std::string t) { return t + "\n"; })},
      {"bytes gone", [this] { disk.removeAll(bytesPath()); }},
      {"record gone", [this] { disk.removeAll(recordPath()); }},
      {"record of another kind",
       edit(recordPath(), replaceIn("kept manifest 1", "release record 1"))},
      {"record's last line cut",
       edit(recordPath(), [](std::string t) { return t.substr(0, t.size() - 1); })},
      {"record with a line we do not know",
       edit(recordPath(), [](std::string t) { return t + "more 1\n"; })},
      {"record's digest gone", edit(recordPath(), replaceIn("sha256 ", "sha257 "))},
      {"record's size not a number", edit(recordPath(), replaceIn("size 22", "size 22x"))},
      {"record's size past the limit", edit(recordPath(), replaceIn("size 22", "size 2048"))},
      {"record's value badly escaped", edit(recordPath(), replaceIn("etag W", "etag %G"))},
      {"ETag holding a line break", edit(recordPath(), replaceIn("etag W", "etag %0D%0AX: 1W"))},
      {"no validators", edit(recordPath(),
                             [&](std::string t) {
                               // Both values must go, since one validator alone is enough for a
                               // copy to be used. The searches also rely on the record holding
                               // these two values unescaped.
                               t = replaceIn("etag " + kValidators.etag, "etag ")(t);
                               return replaceIn("last_modified " + kValidators.lastModified,
                                                "last_modified ")(t);
                             })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeping again rewrites both files and so undoes the damage of the case before. The find that
    // follows must succeed, which leaves the new damage as the reason for the empty result.
    ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
    ASSERT_TRUE(kept.find(kURL));
    c.damage();
    EXPECT_FALSE(kept.find(kURL));
  }
}

TEST_F(KeptManifestTest, UnreadableCopyIsNotUsed) {
  ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
  // Either file failing at open or at read is enough to lose the result, which makes 2 x 2 = 4
  // rounds. The second find in each round also shows that a read error does not drop the copy.
  for (FsOp op : {FsOp::kOpenRead, FsOp::kRead}) {
    for (const std::string& path : {bytesPath(), recordPath()}) {
      SCOPED_TRACE(std::string(test::opName(op)) + " " + path);
      fs.inject(op, path, test::posixFault(EIO));
      EXPECT_FALSE(kept.find(kURL));
      ASSERT_TRUE(kept.find(kURL));  // the fault was for one call
    }
  }
}

// The bytes are replaced first: a run that ends between the two files leaves the old
// record, which does not describe the new bytes.
TEST_F(KeptManifestTest, KeepingThatFailsHalfwayLeavesNoCopyInUse) {
  ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
  // The fault hits when the record is put in place, after the bytes already were. find then meets
  // 11 new bytes under a record that says 22.
  fs.inject(FsOp::kRename, recordPath(), test::posixFault(ENOSPC));
  auto r = kept.keep(kURL, {"\"new\"", ""}, "other bytes");
  ASSERT_FALSE(r);
  EXPECT_FALSE(kept.find(kURL));

  // A failure before the bytes are replaced leaves the old copy whole.
  ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
  fs.inject(FsOp::kRename, bytesPath(), test::posixFault(ENOSPC));
  ASSERT_FALSE(kept.keep(kURL, {"\"new\"", ""}, "other bytes"));
  ASSERT_TRUE(kept.find(kURL));
  EXPECT_EQ(kept.find(kURL)->bytes, kBytes);
}

// Without a validator a later request could carry there is nothing to ask with; too large
// a copy would never be read back. Either drops what was kept.
TEST_F(KeptManifestTest, NothingToAskWithOrTooLargeDropsTheCopy) {
  struct Case {
    std::string name;
    HttpValidators validators;
    std::string bytes;
  } cases[] = {
      {"no validators", {}, kBytes},
      {"ETag with a control character", {"\"a\x01\"", ""}, kBytes},
      {"larger than the limit", kValidators, std::string(1025, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
    // keep reports success though it stores nothing: declining a copy is no error for the caller.
    // The older copy must be gone too, or find would still return it.
    ASSERT_TRUE(kept.keep(kURL, c.validators, c.bytes));
    EXPECT_FALSE(kept.find(kURL));
  }
  // Either validator alone is enough.
  ASSERT_TRUE(kept.keep(kURL, {"", kValidators.lastModified}, kBytes));
  EXPECT_EQ(kept.find(kURL)->validators, (HttpValidators{"", kValidators.lastModified}));
}

TEST_F(KeptManifestTest, DropForgetsTheCopy) {
  ASSERT_TRUE(kept.drop());  // nothing there
  ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
  ASSERT_TRUE(kept.drop());
  EXPECT_FALSE(kept.find(kURL));
  // The fault waits for the first removal of the record. The keep after it must not remove that
  // path while storing a good copy, or the fault would be used up before drop.
  fs.inject(FsOp::kRemove, recordPath(), test::posixFault(EACCES));
  ASSERT_TRUE(kept.keep(kURL, kValidators, kBytes));
  auto r = kept.drop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "remove " + recordPath() + ": Permission denied");
}

}  // namespace
}  // namespace vesk
