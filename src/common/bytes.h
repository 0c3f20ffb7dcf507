// Text and bytes are the same memory seen two ways: the file-system seam, digests and
// signatures take bytes, while documents and response bodies arrive as text. These views
// convert without copying; the viewed memory must outlive them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vesk {

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace vesk
