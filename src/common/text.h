// Small text helpers shared by the decoders and the path rules.
#pragma once

#include <cstdint>
#include <optional>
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

// n as a count of bytes: "1 byte", "1024 bytes".
std::string bytesText(std::uint64_t n);

// n in the largest binary unit that divides it ("64 KiB", "16 MiB", "1 GiB"), else as
// bytesText does ("1000 bytes").
std::string byteCountText(std::uint64_t n);

// Whether c is a control character: below 0x20, or 0x7F.
bool isControlChar(char c);

// s with its control characters written as "\xNN" (lower-case hex), fit to be shown on one
// console line.
std::string withVisibleControls(std::string_view s);

// s with every control character (below 0x20, and 0x7F) and "%" written as "%XX" (upper-case
// hex), so that a value of any bytes stays on its line of a text file.
std::string percentEscape(std::string_view s);

// The bytes that percentEscape turned into s; none when s holds a raw control character, or a
// "%" without two hex digits (of either case) after it.
std::optional<std::string> percentUnescape(std::string_view s);

}  // namespace vesk
