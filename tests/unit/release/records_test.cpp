#include "release/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Texts on both sides of what a DigestText holds in place, as the values it is copied,
// moved and assigned between.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (std::size_t n : {0, 1, 2, 63, 64, 65, 200}) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + n) % 26);
    out.push_back(s);
  }
  out.push_back(std::string("nul\0inside", 10));
  return out;
}

TEST(DigestText, KeepsAnyTextThroughCopyMoveAndAssignment) {
  for (const std::string& from : texts()) {
    for (const std::string& to : texts()) {
      SCOPED_TRACE("from " + std::to_string(from.size()) + " to " + std::to_string(to.size()));
      const DigestText original(from);
      EXPECT_EQ(original.size(), from.size());
      EXPECT_EQ(std::string_view(original), from);

      DigestText copied(to);
      copied = original;
      EXPECT_EQ(copied, from);
      EXPECT_EQ(original, from);

      DigestText moved(to);
      DigestText source(original);
      moved = std::move(source);
      EXPECT_EQ(moved, from);

      DigestText assigned(to);
      assigned.assign(from);
      EXPECT_EQ(assigned, from);
      assigned.assign(assigned.view());  // from its own characters
      EXPECT_EQ(assigned, from);

      DigestText built(std::move(assigned));
      EXPECT_EQ(built, from);
      built = built;  // NOLINT: assignment to itself keeps the text
      EXPECT_EQ(built, from);
    }
  }
}

// The record's field reads as the std::string it used to be.
TEST(DigestText, ReadsAsAString) {
  const Chunk c{std::string(64, 'f'), 1};
  const std::string hash = c.sha256;
  EXPECT_EQ(hash, std::string(64, 'f'));
  EXPECT_EQ("chunks/" + c.sha256.substr(0, 2) + "/" + c.sha256, "chunks/ff/" + hash);
  EXPECT_EQ(c.sha256 + ".gz", hash + ".gz");
  EXPECT_NE(c.sha256, std::string(63, 'f'));
  EXPECT_TRUE(DigestText().empty());
  EXPECT_EQ(DigestText(), "");
}

TEST(FileEntry, ChunkStartsStopWhereAPlaceIsUnknown) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::int64_t> sizes;
    std::vector<std::uint64_t> starts;
  };
  const Case cases[] = {
      {"no chunks", {}, {}},
      {"all sizes known", {5, 1, 7}, {0, 5, 6}},
      {"a size of 0", {5, 0, 7}, {0}},
      {"a negative size", {5, 3, -1, 7}, {0, 5}},
      {"the first size unknown", {0, 4}, {}},
      // Starts up to 2^64 - 1 are known; one past it is not.
      {"a start at the highest", {kMax, kMax, 1, 1}, {0, kTop / 2, kTop - 1, kTop}},
      {"a start past the highest", {kMax, kMax, 2, 1}, {0, kTop / 2, kTop - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileEntry fe;
    for (std::int64_t size : c.sizes) fe.chunks.push_back(Chunk{"ab", size});
    EXPECT_EQ(fe.chunkStarts(), c.starts);
  }
}

}  // namespace
}  // namespace vesk
