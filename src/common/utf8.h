// UTF-8 as the text checks and case folding read it, one code point at a time. Only
// well-formed UTF-8 decodes: overlong forms, surrogates (U+D800..U+DFFF), values past
// U+10FFFF, sequences cut short and stray continuation bytes are all refused, so no
// character has a second spelling that slips past a check made on its decoded value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk {

struct DecodedCodePoint {
  char32_t value;
  std::size_t length;  // in bytes, 1 to 4
};

// The code point that s starts with, or nothing when s is empty or does not start with a
// well-formed UTF-8 sequence.
std::optional<DecodedCodePoint> decodeUtf8Front(std::string_view s);

// Whether all of s is well-formed UTF-8.
bool isValidUtf8(std::string_view s);

}  // namespace vesk
