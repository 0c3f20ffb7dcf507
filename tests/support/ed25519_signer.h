// Ed25519 keys for tests that sign manifests: the test release key, or keys of their own
// made from a seed. Signing is the publisher's own (publish/signing_key.h), so a test
// signature is what vesk-publish would write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/signing_key.h"

namespace vesk::test {

class Ed25519Signer {
 public:
  // The key pair whose private seed is 32 bytes of `seedByte` (deterministic keys).
  explicit Ed25519Signer(std::uint8_t seedByte);
  // The test release key (support/release_key.h), whose public key is kTestReleasePubKey.
  static Ed25519Signer testReleaseKey();

  std::array<std::uint8_t, 32> publicKey() const;
  // The public key as the 44 characters of base64 that the updater is built with.
  std::string publicKeyBase64() const;
  // The plain Ed25519 signature of message.
  std::vector<std::uint8_t> sign(std::string_view message) const;
  // sign() in base64, no line end.
  std::string signBase64(std::string_view message) const;
  // The signature file of message as the publisher writes it beside the manifest: base64
  // and a line feed.
  std::string signatureFile(std::string_view message) const;

 private:
  // The key read from pem; a test failure naming what when it cannot be read.
  Ed25519Signer(std::string_view pem, std::string_view what);
  std::optional<publish::SigningKey> key_;
};

}  // namespace vesk::test
