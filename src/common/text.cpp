#include "common/text.h"

#include <cstddef>
#include <cstdint>

#include "common/utf8.h"

namespace vesk {
namespace {

bool isSpaceCodePoint(std::uint32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length in bytes of the white space character that starts s, or 0. Only well-formed
// UTF-8 counts: an overlong form of a blank is not white space but a byte sequence that
// is not text, and stays where it is.
std::size_t spaceAtFront(std::string_view s) {
  auto c = decodeUtf8Front(s);
  return c && isSpaceCodePoint(c->value) ? c->length : 0;
}

// Length in bytes of the white space character that ends s, or 0.
std::size_t spaceAtBack(std::string_view s) {
  // Every white space character is at most 3 bytes long; try each possible start.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (spaceAtFront(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (std::size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vesk
