// Plain Ed25519 signature verification (RFC 8032, no context, no pre-hash), the same
// verdicts on every platform whatever library does the curve arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vesk {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// False for a signature that is not 64 bytes or whose S is not below the group order, a
// key that is not a canonically encoded curve point or is one of small order (see
// ed25519_precheck.h), or any mismatch. Safe to call from any thread.
bool verifyEd25519(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace vesk
