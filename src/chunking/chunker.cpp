#include "chunking/chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace vesk {
namespace {

// 256 fixed pseudo-random values (splitmix64 from a fixed seed). They must never change:
// a different table moves every cut point and makes the next release republish everything.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> t{};
  std::uint64_t x = 0x5645534b43444331ULL;
  for (auto& v : t) {
    x += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// A mask of the hash's top `bits` bits: the high bits of a gear hash mix the most bytes.
constexpr std::uint64_t topBits(int bits) {
  return bits <= 0 ? 0 : (bits >= 64 ? ~0ULL : ~0ULL << (64 - bits));
}

}  // namespace

Result<void> validateChunkSizes(const ChunkSizes& s) {
  constexpr std::size_t kGiB = 1024ULL * 1024 * 1024;
  if (s.min < 64 || s.min >= s.avg || s.avg >= s.max || s.max > kGiB) {
    return fail("chunk sizes must satisfy 64 <= min < avg < max <= 1 GiB (min " +
                std::to_string(s.min) + ", avg " + std::to_string(s.avg) + ", max " +
                std::to_string(s.max) + ")");
  }
  if (!std::has_single_bit(s.avg)) {
    return fail("average chunk size must be a power of two: " + std::to_string(s.avg));
  }
  return {};
}

std::size_t cutPoint(std::span<const std::uint8_t> data, const ChunkSizes& sizes) {
  std::size_t n = data.size();
  if (n <= sizes.min) return n;
  // Normalised chunking: a stricter mask before the average size and a looser one after
  // it pull the chunk lengths towards the average.
  const int bits = std::countr_zero(sizes.avg);
  const std::uint64_t maskSmall = topBits(bits + 1);
  const std::uint64_t maskLarge = topBits(bits - 1);
  std::uint64_t h = 0;
  std::size_t i = sizes.min;
  for (std::size_t end = std::min(sizes.avg, n); i < end; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & maskSmall) == 0) return i + 1;
  }
  for (std::size_t end = std::min(sizes.max, n); i < end; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & maskLarge) == 0) return i + 1;
  }
  return i;
}

Result<void> chunkFile(File& file, const ChunkSizes& sizes, const ChunkSink& onChunk) {
  // Not zero-filled: for a small file only the pages it reads into are ever touched.
  const std::size_t cap = 2 * sizes.max;
  auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
  std::span<std::uint8_t> buf(storage.get(), cap);
  std::size_t begin = 0, end = 0;
  bool eof = false;
  for (;;) {
    // Keep at least max bytes ahead of the cut unless the file ends first.
    if (!eof && end - begin < sizes.max) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      while (!eof && end < buf.size()) {
        auto n = file.read(buf.subspan(end));
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) eof = true;
        end += *n;
      }
    }
    if (begin == end) return {};
    auto view = std::span<const std::uint8_t>(buf.subspan(begin, end - begin));
    std::size_t len = cutPoint(view, sizes);
    if (auto r = onChunk(view.first(len)); !r) return fail(std::move(r.error()));
    begin += len;
  }
}

}  // namespace vesk
