#include <windows.h>

#include "common/case_fold.h"
#include "common/utf8.h"

namespace vesk {
namespace {

// Maps one code point with LCMapStringEx in the invariant locale; anything that does not
// map to exactly one code point stays as it is.
std::int32_t mapCase(std::int32_t c, DWORD flags) {
  wchar_t in[2];
  int inLen = 1;
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    inLen = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[4];
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, inLen, out, 4, nullptr, nullptr, 0);
  if (n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
  }
  return c;
}

}  // namespace

// Upper-casing first puts every member of a case orbit on one letter (K, k and the Kelvin
// sign; sigma, final sigma and capital sigma), and lower-casing that gives the folded form.
std::int32_t foldCodePoint(std::int32_t c) {
  if (c == 0x130 || c == 0x131) return c;
  return mapCase(mapCase(c, LCMAP_UPPERCASE), LCMAP_LOWERCASE);
}

std::int32_t nextFolded(std::string_view s, std::size_t& i) {
  auto c = decodeUtf8Front(s.substr(i));
  if (!c) return 0x110000 + static_cast<unsigned char>(s[i++]);
  i += c->length;
  return foldCodePoint(static_cast<std::int32_t>(c->value));
}

}  // namespace vesk
