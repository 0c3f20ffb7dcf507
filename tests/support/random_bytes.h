// Reproducible pseudo-random content for tests.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::test {

// n bytes of reproducible pseudo-random content (xorshift64*), different per seed.
inline std::string randomBytes(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    std::uint64_t v = x * 0x2545f4914f6cdd1dULL;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

}  // namespace vesk::test
