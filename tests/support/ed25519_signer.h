// An Ed25519 key pair for tests that need manifests signed by a key of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

class Ed25519Signer {
 public:
  // The key pair whose private seed is 32 bytes of `seedByte` (deterministic keys).
  explicit Ed25519Signer(std::uint8_t seedByte);
  explicit Ed25519Signer(const std::array<std::uint8_t, 32>& seed);

  std::array<std::uint8_t, 32> publicKey() const { return pub_; }
  // The public key as the 44 characters of base64 that the updater is built with.
  std::string publicKeyBase64() const;
  // The plain Ed25519 signature of message.
  std::vector<std::uint8_t> sign(std::string_view message) const;
  // sign() as the text of a signature file (base64, no line end).
  std::string signBase64(std::string_view message) const;

 private:
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> pub_{};
};

}  // namespace vesk::test
