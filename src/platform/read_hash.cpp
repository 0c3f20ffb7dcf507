#include "platform/read_hash.h"

#include <algorithm>

namespace vesk {

Result<void> streamFile(File& in, std::span<std::uint8_t> buf, Sha256* digest,
                        const ByteSink* sink) {
  for (;;) {
    auto n = in.read(buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return {};
    const auto piece = buf.first(*n);
    if (digest != nullptr) digest->update(piece);
    if (sink != nullptr) {
      if (auto w = (*sink)(piece); !w) return w;
    }
  }
}

Result<void> streamRange(File& in, std::uint64_t offset, std::uint64_t n,
                         std::span<std::uint8_t> buf, Sha256* digest, const ByteSink* sink) {
  while (n > 0) {
    auto piece = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size())));
    auto got = in.readAt(offset, piece);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) return fail("read " + in.path() + ": the file ended early");
    piece = piece.first(*got);
    if (digest != nullptr) digest->update(piece);
    if (sink != nullptr) {
      if (auto w = (*sink)(piece); !w) return w;
    }
    offset += *got;
    n -= *got;
  }
  return {};
}

Result<std::string> hashFile(File& in) {
  std::vector<std::uint8_t> buf(kStreamBufferSize);
  Sha256 digest;
  if (auto r = streamFile(in, buf, &digest, nullptr); !r) return fail(std::move(r.error()));
  return digest.finishHex();
}

}  // namespace vesk
