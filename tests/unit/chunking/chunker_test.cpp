#include "chunking/chunker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "platform/file_system.h"
#include "support/memory_file.h"
#include "support/random_bytes.h"

namespace vesk {
namespace {

using test::randomBytes;

const ChunkSizes kSmall{4096, 16384, 65536};

TEST(Chunker, StreamedCutsMatchWholeBufferCutsAndStayInBounds) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {{"empty", 0},
                        {"one byte", 1},
                        {"exactly min", 4096},
                        {"exactly max", 65536},
                        {"many chunks", 3'000'017}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = randomBytes(c.size, 7);
    std::vector<std::size_t> want;
    auto bytes = asBytes(data);
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t n = cutPoint(bytes.subspan(at), kSmall);
      want.push_back(n);
      at += n;
    }

    test::MemoryFile file(data, 1000);
    std::vector<std::size_t> got;
    std::string joined;
    ASSERT_TRUE(chunkFile(file, kSmall, [&](std::span<const std::uint8_t> chunk) -> Result<void> {
      got.push_back(chunk.size());
      joined.append(asText(chunk));
      return {};
    }));
    EXPECT_EQ(got, want);
    EXPECT_EQ(joined, data);
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
      EXPECT_GE(got[i], kSmall.min);
      EXPECT_LE(got[i], kSmall.max);
    }
  }
}

TEST(Chunker, AverageIsNearTheTarget) {
  const std::string data = randomBytes(8'000'000, 3);
  auto bytes = asBytes(data);
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++count) at += cutPoint(bytes.subspan(at), kSmall);
  double avg = static_cast<double>(data.size()) / static_cast<double>(count);
  EXPECT_GT(avg, 0.5 * static_cast<double>(kSmall.avg));
  EXPECT_LT(avg, 2.0 * static_cast<double>(kSmall.avg));
}

TEST(Chunker, ErrorsOfTheSinkEndTheWalk) {
  test::MemoryFile file(randomBytes(500'000, 1), 4096);
  int calls = 0;
  auto r = chunkFile(file, kSmall, [&](std::span<const std::uint8_t>) -> Result<void> {
    ++calls;
    return fail("disk full");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST(Chunker, RejectsUnworkableSizes) {
  const ChunkSizes bad[] = {{32, 1024, 4096},
                            {4096, 4096, 65536},
                            {4096, 16384, 16384},
                            {4096, 12000, 65536},
                            {4096, 16384, 2ULL << 30}};
  for (const auto& s : bad) {
    SCOPED_TRACE(std::to_string(s.min) + "/" + std::to_string(s.avg) + "/" + std::to_string(s.max));
    EXPECT_FALSE(validateChunkSizes(s));
  }
  EXPECT_TRUE(validateChunkSizes(ChunkSizes{}));
}

}  // namespace
}  // namespace vesk
