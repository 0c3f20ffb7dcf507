// Compressed copies of chunks: a chunk that deflate shrinks enough gets a gzip copy beside it
// on the server ("<hash>.gz"), which updaters that know the manifest's "compression" member
// fetch and inflate instead of the raw chunk. Written with libdeflate, which makes smaller
// deflate streams than zlib at the same speed and writes the plain gzip format (one member)
// that zlib reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"

struct libdeflate_compressor;

namespace vesk::publish {

// libdeflate's levels. 1 is fastest; 12 is several times slower than the default for about
// 1 % of the input less on game data.
inline constexpr int kMinCompressLevel = 1;
inline constexpr int kMaxCompressLevel = 12;
// Keeps publishing a game of a few GB above 40 MB/s of input on two cores (see the README).
inline constexpr int kDefaultCompressLevel = 6;

// A copy is written only when it is at most this share of its chunk, in percent. Already
// compressed assets (PNG, Ogg, deflated zip entries) still shrink by a percent or two under
// deflate's Huffman coding; such a copy doubles what the server stores of the chunk, costs
// the player inflating it, and saves too little of the download to pay for that.
inline constexpr std::uint64_t kCopyMarginPercent = 97;

// The largest copy worth writing for a chunk of chunkSize bytes.
constexpr std::uint64_t copyLimit(std::uint64_t chunkSize) {
  return chunkSize / 100 * kCopyMarginPercent + chunkSize % 100 * kCopyMarginPercent / 100;
}

// Chunks whose bytes spread this evenly over the 256 values (order-0 entropy, bits a byte)
// are not compressed at all. Huffman coding saves them at most 1 - 7.9/8 = 1.3 %, well above
// the margin, and only repeats within deflate's 32 KiB window could save more, which
// compressed media (PNG, Ogg, JPEG, deflated archive members) do not have. Counting the bytes
// costs a tenth of compressing them, and such chunks are most of a typical game's.
inline constexpr double kIncompressibleBitsPerByte = 7.9;

// The order-0 entropy of bytes in bits a byte (0 for no bytes).
double byteEntropy(std::span<const std::uint8_t> bytes);

// One libdeflate compressor with its output buffer; one per thread.
class GzipCompressor {
 public:
  // Fails when level is outside kMinCompressLevel..kMaxCompressLevel or memory is short.
  static Result<GzipCompressor> make(int level);

  // The gzip copy of chunk, when it is no longer than copyLimit(chunk.size()); nothing
  // otherwise, or when the chunk's entropy says it would not be. The bytes stay valid until
  // the next call.
  std::optional<std::span<const std::uint8_t>> compress(std::span<const std::uint8_t> chunk);

 private:
  struct Free {
    void operator()(libdeflate_compressor* c) const;
  };
  explicit GzipCompressor(libdeflate_compressor* c) : compressor_(c) {}

  std::unique_ptr<libdeflate_compressor, Free> compressor_;
  std::vector<std::uint8_t> out_;
};

}  // namespace vesk::publish
