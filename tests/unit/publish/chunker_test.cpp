// The publisher's side of content-defined chunking: what a small edit costs a release.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "platform/file_system.h"
#include "publish/release.h"
#include "release/decode.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "unit/publish/publish_fixture.h"

namespace vesk::publish {
namespace {

using test::randomBytes;

// The point of content-defined chunking: after a small edit in a large file, the next
// release adds only the chunks around the edit.
TEST(Chunker, SmallEditOfALargeFilePublishesAtMostThreeNewChunks) {
  const std::string original = randomBytes(64ULL << 20, 11);
  struct Case {
    const char* name;
    std::string edited;
  };
  std::string flipped = original;
  flipped[flipped.size() / 2] = static_cast<char>(~flipped[flipped.size() / 2]);
  Case cases[] = {{"one byte changed in the middle", std::move(flipped)},
                  {"1 KiB inserted at the start", randomBytes(1024, 99) + original}};
  test::FakeClock clock;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeFile(dir / "src/data/big.pak", original);
    auto first = publishRelease(osFileSystem(), clock,
                                test::releaseOptions(dir / "src", dir / "root", "1"), nullptr);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_GE(first->chunks, 32u);

    test::writeFile(dir / "src/data/big.pak", c.edited);
    auto second = publishRelease(osFileSystem(), clock,
                                 test::releaseOptions(dir / "src", dir / "root", "2"), nullptr);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_GE(second->newChunks, 1u);
    EXPECT_LE(second->newChunks, 3u);

    auto m = decodeManifest(test::readFile(dir / "root/manifest-2.json"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].sha256, sha256Hex(c.edited));
  }
}

}  // namespace
}  // namespace vesk::publish
