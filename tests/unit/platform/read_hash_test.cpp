/*
 * Checks the streaming reads and their hashing against files of known bytes, and parallelFor
 * against a table of job and thread counts. In the streaming tests the fixture writes a string to
 * disk and opens it, and what reaches the sink and the digest is compared with the same slice of
 * that string in memory. The failure test shows that a short file and a refusing sink both surface
 * as the returned error.
 */
#include "platform/read_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "platform/parallel_for.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// Bytes that differ at every offset, so a piece read from the wrong place shows.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts the cycle, so offset 0 gives 0 but
  // offset 256 gives 1792 + 1, masked to 1.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

class ReadHashTest : public ::testing::Test {
 protected:
  // Each call rewrites the same f.bin, so read a returned file before calling this again.
  FilePtr open(const std::string& content) {
    const std::string path = dir_ / "f.bin";
    test::writeFile(path, content);
    auto f = osFileSystem().openRead(path);
    EXPECT_TRUE(f) << f.error().message();
    return std::move(*f);
  }
  TempDir dir_;
};

// Whole files and ranges come through whole and in order, across buffer boundaries, into
// both the digest and the sink.
TEST_F(ReadHashTest, StreamsFilesAndRangesAcrossBufferBoundaries) {
  const std::string content = pattern(2 * kStreamBufferSize + 123);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t n;
  };
  // The third range starts 3 bytes before the first buffer boundary and ends 3 bytes past the
  // second; the last is one full buffer and 123 bytes more.
  const Case cases[] = {
      {"nothing", 5, 0},
      {"inside one buffer", 10, 100},
      {"across two buffers", kStreamBufferSize - 3, kStreamBufferSize + 6},
      {"to the end", kStreamBufferSize, content.size() - kStreamBufferSize},
  };
  std::vector<std::uint8_t> buf(kStreamBufferSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilePtr f = open(content);
    std::string got;
    const ByteSink sink = [&](std::span<const std::uint8_t> piece) -> Result<void> {
      got.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return {};
    };
    Sha256 digest;
    ASSERT_TRUE(streamRange(*f, c.offset, c.n, buf, &digest, &sink));
    const std::string want = content.substr(c.offset, c.n);
    EXPECT_EQ(got, want);
    EXPECT_EQ(digest.finishHex(), sha256Hex(want));
  }
  FilePtr f = open(content);
  auto hashed = hashFile(*f);
  ASSERT_TRUE(hashed) << hashed.error().message();
  EXPECT_EQ(*hashed, sha256Hex(content));
}

TEST_F(ReadHashTest, ARangePastTheEndAndASinkErrorEndTheRead) {
  std::vector<std::uint8_t> buf(16);
  FilePtr f = open("0123456789");
  // 4 + 7 is 11, one byte more than the file holds; digest and sink may both be null.
  auto past = streamRange(*f, 4, 7, buf, nullptr, nullptr);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "read " + f->path() + ": the file ended early");

  FilePtr g = open(pattern(100));
  int pieces = 0;
  const ByteSink refuse = [&](std::span<const std::uint8_t>) -> Result<void> {
    ++pieces;
    return fail("sink full");
  };
  // 100 bytes through a 16-byte buffer would take seven pieces, so a count of one proves the read
  // stopped at the first refusal.
  auto refused = streamFile(*g, buf, nullptr, &refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "sink full");
  EXPECT_EQ(pieces, 1);
}

// Every job runs exactly once, on a thread named below the thread count, however the
// count of jobs and of threads compare.
TEST(ParallelFor, RunsEveryJobOnceOnAtMostTheThreadsAsked) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {5, 1}, {3, 8}, {200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " jobs on " + std::to_string(c.threads));
    // Atomic because jobs count outside the mutex, which guards only the set. The checks after the
    // call take no lock, so parallelFor must have finished every job when it returns.
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mu;
    std::set<std::size_t> workers;
    parallelFor(c.count, c.threads, [&](std::size_t i, std::size_t w) {
      ++runs[i];
      std::lock_guard lock(mu);
      workers.insert(w);
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(workers.size(), std::min(c.count, c.threads));
    // With no jobs the set is empty and has no last element. Otherwise the last is the largest: 3
    // jobs on 8 threads allow only 0 to 2.
    if (!workers.empty()) {
      EXPECT_LT(*workers.rbegin(), std::min(c.count, c.threads));
    }
  }
}

}  // namespace
}  // namespace vesk
