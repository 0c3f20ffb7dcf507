// Small text helpers shared by the decoders and the path rules.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// s without white space at either end. White space is Unicode's: the ASCII blanks and
// control spaces, U+0085, U+00A0 and the Z-category spaces, in well-formed UTF-8 (an
// overlong form of one is not white space).
std::string_view trimSpace(std::string_view s);

// s with A-Z turned to a-z and every other byte kept, whatever the locale: for protocol
// words, scheme and host names, and the English wording of errors.
std::string lowerAscii(std::string_view s);

}  // namespace vesk
