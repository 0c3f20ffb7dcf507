// base64 both ways on arbitrary bytes. Besides the sanitizers' checks it holds the codec to
// its contracts:
//   - the input taken as bytes encodes to canonical text, which decodes back to those bytes;
//   - the input taken as text either decodes, and then the encoding of what it decoded to
//     decodes to the same bytes, or fails at an offset no greater than the text's length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base64.h"

namespace {

constexpr std::string_view kPrefix = "illegal base64 data at input byte ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string encoded = vesk::base64Encode(bytes);
  if (encoded.size() != (size + 2) / 3 * 4) __builtin_trap();
  auto back = vesk::base64Decode(encoded);
  if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
    __builtin_trap();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = vesk::base64Decode(text);
  if (decoded) {
    auto again = vesk::base64Decode(vesk::base64Encode(*decoded));
    if (!again || *again != *decoded) __builtin_trap();
  } else {
    const std::string& message = decoded.error().message();
    if (!message.starts_with(kPrefix)) __builtin_trap();
    const std::string offset = message.substr(kPrefix.size());
    if (offset.empty() || offset.size() > 20 || std::stoull(offset) > size) __builtin_trap();
  }
  return 0;
}
