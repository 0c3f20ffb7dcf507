// Placeholder until the libgcrypt back end lands: refuses every signature.
#include "release/ed25519.h"

namespace vesk {

bool verifyEd25519(const Ed25519PublicKey&, std::span<const std::uint8_t>,
                   std::span<const std::uint8_t>) {
  return false;
}

}  // namespace vesk
