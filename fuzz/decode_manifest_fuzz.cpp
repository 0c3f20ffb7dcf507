// The manifest decoder on arbitrary bytes: it must give a record or an error, never crash,
// read out of bounds or run into undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto manifest = vesk::decodeManifest(json);
  if (!manifest && manifest.error().message().empty()) __builtin_trap();  // errors always say why
  return 0;
}
