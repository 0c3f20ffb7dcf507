// The checks that run before either Ed25519 library sees a signature, so that OpenSSL
// (Linux) and libgcrypt (Windows) give the same verdicts and neither is handed input it
// mishandles. Each back end of verifyEd25519 refuses what these refuse before calling its
// library. Pure functions of their arguments, safe on any thread.
#pragma once

#include <cstdint>
#include <span>

#include "release/ed25519.h"

namespace vesk {

// True when the 32-byte little-endian scalar s is below the group order
// L = 2^252 + 27742317777372353535851937790883648493. libgcrypt 1.10 accepts S + kL in
// place of S, so one signature would have many valid encodings.
bool ed25519ScalarIsReduced(std::span<const std::uint8_t, 32> s);

// True for a key that encodes a curve point canonically (y below p = 2^255 - 19, x = 0
// only with the sign bit clear), whose order is not small (1, 2, 4 or 8) and whose two
// coordinates are both at least 2^192. Under a small-order key anyone can make signatures
// that OpenSSL accepts; libgcrypt 1.10 aborts the process on the identity and on every key
// with a coordinate below 2^192, and the two libraries disagree on non-canonical and some
// small-order encodings. No key made from a random seed is refused in practice.
bool ed25519KeyIsUsable(const Ed25519PublicKey& key);

// The whole pre-check: a 64-byte signature whose S (last 32 bytes) is reduced, and a usable
// key.
bool ed25519Precheck(const Ed25519PublicKey& key, std::span<const std::uint8_t> signature);

}  // namespace vesk
