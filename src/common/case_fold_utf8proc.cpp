#include <utf8proc.h>

#include "common/bytes.h"
#include "common/case_fold.h"

namespace vesk {

// Upper-casing first puts every member of a case orbit on one letter (K, k and the Kelvin
// sign; sigma, final sigma and capital sigma), and lower-casing that gives the folded form. The
// Turkish dotted capital I and dotless small i have no simple folding of their own, so they are
// left as they are.
std::int32_t foldCodePoint(std::int32_t c) {
  if (c == 0x130 || c == 0x131) return c;
  return utf8proc_tolower(utf8proc_toupper(c));
}

std::int32_t nextFolded(std::string_view s, std::size_t& i) {
  utf8proc_int32_t c = 0;
  const utf8proc_uint8_t* p = asBytes(s.substr(i)).data();
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  if (n <= 0) {
    return 0x110000 + static_cast<unsigned char>(s[i++]);
  }
  i += static_cast<std::size_t>(n);
  return foldCodePoint(c);
}

}  // namespace vesk
