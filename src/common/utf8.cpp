#include "common/utf8.h"

namespace vesk {

std::optional<DecodedCodePoint> decodeUtf8Front(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};

  // The well-formed sequences by their lead byte. Limiting the second byte's range refuses
  // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4); C0, C1 and
  // F5..FF lead only overlong forms or values past U+10FFFF.
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) secondMin = 0xA0;
    if (lead == 0xED) secondMax = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) secondMin = 0x90;
    if (lead == 0xF4) secondMax = 0x8F;
  } else {
    return std::nullopt;
  }
  if (s.size() < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    const unsigned char min = k == 1 ? secondMin : 0x80;
    const unsigned char max = k == 1 ? secondMax : 0xBF;
    if (b < min || b > max) return std::nullopt;
    value = (value << 6) | (b & 0x3Fu);
  }
  return DecodedCodePoint{value, length};
}

bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    auto c = decodeUtf8Front(s);
    if (!c) return false;
    s.remove_prefix(c->length);
  }
  return true;
}

}  // namespace vesk
