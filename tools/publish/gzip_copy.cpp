#include "publish/gzip_copy.h"

#include <libdeflate.h>

#include <array>
#include <cmath>
#include <string>

namespace vesk::publish {

double byteEntropy(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  std::array<std::uint64_t, 256> counts{};
  for (std::uint8_t b : bytes) ++counts[b];
  // H = log2(n) - sum(c log2 c) / n
  double sum = 0;
  for (std::uint64_t c : counts) {
    if (c > 0) sum += static_cast<double>(c) * std::log2(static_cast<double>(c));
  }
  const auto n = static_cast<double>(bytes.size());
  return std::log2(n) - sum / n;
}

void GzipCompressor::Free::operator()(libdeflate_compressor* c) const {
  libdeflate_free_compressor(c);
}

Result<GzipCompressor> GzipCompressor::make(int level) {
  if (level < kMinCompressLevel || level > kMaxCompressLevel) {
    return fail("compression level " + std::to_string(level) + " is not between " +
                std::to_string(kMinCompressLevel) + " and " + std::to_string(kMaxCompressLevel));
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (c == nullptr) return fail("cannot start the gzip compressor: out of memory");
  return GzipCompressor(c);
}

std::optional<std::span<const std::uint8_t>> GzipCompressor::compress(
    std::span<const std::uint8_t> chunk) {
  // An output buffer of exactly the limit: libdeflate answers 0 when the stream does not fit,
  // which is the answer "no copy" wanted, so nothing larger is ever kept.
  const std::uint64_t limit = copyLimit(chunk.size());
  if (limit == 0 || byteEntropy(chunk) >= kIncompressibleBitsPerByte) return std::nullopt;
  if (out_.size() < limit) out_.resize(limit);
  const std::size_t n = libdeflate_gzip_compress(compressor_.get(), chunk.data(), chunk.size(),
                                                 out_.data(), static_cast<std::size_t>(limit));
  if (n == 0) return std::nullopt;
  return std::span<const std::uint8_t>(out_).first(n);
}

}  // namespace vesk::publish
