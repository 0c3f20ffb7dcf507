#include "release/ed25519_precheck.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vesk {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

constexpr std::size_t kSignatureSize = 64;

// Little-endian encodings.
constexpr Bytes32 kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates of the eight points of order 1, 2, 4 and 8: 1 (the identity), p - 1
// (order 2), 0 (the two points of order 4) and the two values shared by the four points of
// order 8.
constexpr std::array<Bytes32, 5> kSmallOrderY = {{
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

// a < b for little-endian numbers of 32 bytes. Only public values are compared, so the
// early exit leaks nothing.
bool lessThan(std::span<const std::uint8_t, 32> a, const Bytes32& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// Elements of the field of p = 2^255 - 19 as eight 32-bit limbs, little-endian, always
// fully reduced (below p), so equal elements have equal limbs. Plain schoolbook code: it
// runs a few hundred multiplications per verification and sees only public values.
using Fe = std::array<std::uint32_t, 8>;

constexpr Fe kP = {0xffffffed, 0xffffffff, 0xffffffff, 0xffffffff,
                   0xffffffff, 0xffffffff, 0xffffffff, 0x7fffffff};

Fe feFromBytes(std::span<const std::uint8_t, 32> b) {
  Fe r{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    r[i / 4] |= static_cast<std::uint32_t>(b[i]) << (8 * (i % 4));
  }
  return r;
}

bool feLess(const Fe& a, const Fe& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a - b for a >= b.
Fe feSubRaw(const Fe& a, const Fe& b) {
  Fe r{};
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const std::uint64_t d = std::uint64_t{a[i]} - b[i] - borrow;
    r[i] = static_cast<std::uint32_t>(d);
    borrow = (d >> 32) & 1;
  }
  return r;
}

// r + carry * 2^256, brought below p. 2^256 is 38 modulo p.
Fe feReduce(Fe r, std::uint64_t carry) {
  while (carry != 0) {
    std::uint64_t c = carry * 38;
    for (auto& limb : r) {
      c += limb;
      limb = static_cast<std::uint32_t>(c);
      c >>= 32;
    }
    carry = c;
  }
  while (!feLess(r, kP)) r = feSubRaw(r, kP);
  return r;
}

Fe feAdd(const Fe& a, const Fe& b) {
  Fe r{};
  std::uint64_t c = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    c += std::uint64_t{a[i]} + b[i];
    r[i] = static_cast<std::uint32_t>(c);
    c >>= 32;
  }
  return feReduce(r, c);
}

Fe feNeg(const Fe& a) {
  return feReduce(feSubRaw(kP, a), 0);
}

Fe feSub(const Fe& a, const Fe& b) {
  return feAdd(a, feNeg(b));
}

Fe feMul(const Fe& a, const Fe& b) {
  // Every partial sum fits: (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
  std::array<std::uint64_t, 16> t{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t c = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      c += t[i + j] + std::uint64_t{a[i]} * b[j];
      t[i + j] = c & 0xffffffff;
      c >>= 32;
    }
    t[i + b.size()] = c;
  }
  Fe r{};
  std::uint64_t c = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    c += t[i] + 38 * t[i + r.size()];
    r[i] = static_cast<std::uint32_t>(c);
    c >>= 32;
  }
  return feReduce(r, c);
}

// base^exponent, the exponent little-endian.
Fe fePow(const Fe& base, const Bytes32& exponent) {
  Fe r = {1};
  for (std::size_t bit = exponent.size() * 8; bit-- > 0;) {
    r = feMul(r, r);
    if ((exponent[bit / 8] >> (bit % 8)) & 1) r = feMul(r, base);
  }
  return r;
}

// The curve constant d = -121665/121666, sqrt(-1) = 2^((p-1)/4), and (p-5)/8.
constexpr Bytes32 kD = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                        0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                        0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
constexpr Bytes32 kSqrtMinusOne = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                   0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                   0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};
constexpr Bytes32 kPMinus5Over8 = {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};

struct Point {
  Fe x;
  Fe y;
};

// The point a key encodes, or nothing (RFC 8032, 5.1.3): y must be below p, and
// x^2 = (y^2 - 1) / (d y^2 + 1) must have a root, whose parity the sign bit picks.
std::optional<Point> decodePoint(const Ed25519PublicKey& key) {
  Bytes32 yBytes = key;
  const bool sign = (yBytes[31] & 0x80) != 0;
  yBytes[31] &= 0x7f;
  const Fe y = feFromBytes(yBytes);
  if (!feLess(y, kP)) return std::nullopt;
  const Fe one = {1};
  const Fe yy = feMul(y, y);
  const Fe u = feSub(yy, one);
  const Fe v = feAdd(feMul(feFromBytes(kD), yy), one);
  // x = u v^3 (u v^7)^((p-5)/8), a root of u/v up to a factor sqrt(-1).
  const Fe v3 = feMul(feMul(v, v), v);
  const Fe v7 = feMul(feMul(v3, v3), v);
  Fe x = feMul(feMul(u, v3), fePow(feMul(u, v7), kPMinus5Over8));
  const Fe vxx = feMul(v, feMul(x, x));
  if (vxx == feNeg(u)) {
    x = feMul(x, feFromBytes(kSqrtMinusOne));
  } else if (vxx != u) {
    return std::nullopt;
  }
  if (x == Fe{} && sign) return std::nullopt;
  if (((x[0] & 1) != 0) != sign) x = feNeg(x);
  return Point{x, y};
}

// libgcrypt 1.10 aborts the process (log_bug "mulm_25519: different sizes") when a
// coordinate of the key fits in fewer than four 64-bit words: its MPIs drop leading zero
// words, and its Ed25519 field code takes only full-size operands. A key from a random
// seed falls below 2^192 with a chance of about 2^-62.
bool belowTwoTo192(const Fe& a) {
  return a[6] == 0 && a[7] == 0;
}

}  // namespace

bool ed25519ScalarIsReduced(std::span<const std::uint8_t, 32> s) {
  return lessThan(s, kGroupOrder);
}

bool ed25519KeyIsUsable(const Ed25519PublicKey& key) {
  Bytes32 y = key;
  y[31] &= 0x7f;  // the sign bit of x
  if (std::ranges::find(kSmallOrderY, y) != kSmallOrderY.end()) return false;
  const auto point = decodePoint(key);
  return point && !belowTwoTo192(point->x) && !belowTwoTo192(point->y);
}

bool ed25519Precheck(const Ed25519PublicKey& key, std::span<const std::uint8_t> signature) {
  if (signature.size() != kSignatureSize) return false;
  return ed25519ScalarIsReduced(signature.subspan<32, 32>()) && ed25519KeyIsUsable(key);
}

}  // namespace vesk
