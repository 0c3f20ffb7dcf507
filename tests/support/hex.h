// Bytes from hex text, for test vectors written out in the tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::test {

// Lower-case hex text to bytes; a character that is not hex or an odd length fails the
// current test (a mistyped vector must not quietly become other bytes).
std::vector<std::uint8_t> fromHex(std::string_view hex);

}  // namespace vesk::test
