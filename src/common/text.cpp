#include "common/text.h"

#include <cstddef>
#include <cstdint>

#include "common/hex.h"
#include "common/utf8.h"

namespace vesk {
namespace {

bool needsPercent(unsigned char c) {
  return c == '%' || isControlChar(static_cast<char>(c));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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

std::string bytesText(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string byteCountText(std::uint64_t n) {
  constexpr const char* kUnits[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t unit = std::uint64_t{1} << (10 * (3 - i));
    if (n != 0 && n % unit == 0) return std::to_string(n / unit) + " " + kUnits[i];
  }
  return bytesText(n);
}

bool isControlChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string withVisibleControls(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!isControlChar(c)) {
      out.push_back(c);
      continue;
    }
    const auto u = static_cast<std::uint8_t>(c);
    out += "\\x" + toHex(std::span<const std::uint8_t>(&u, 1));
  }
  return out;
}

std::string percentEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (needsPercent(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> percentUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      if (needsPercent(static_cast<unsigned char>(s[i]))) return std::nullopt;
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace vesk
