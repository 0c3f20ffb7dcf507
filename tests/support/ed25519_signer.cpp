#include "support/ed25519_signer.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "support/release_key.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

// The PKCS#8 PEM text of the Ed25519 private key with this seed: the fixed DER head of such
// a key, then the seed. SigningKey reads keys from PEM text only.
std::string pemOfSeed(std::uint8_t seedByte) {
  std::vector<std::uint8_t> der = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                   0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  der.insert(der.end(), 32, seedByte);
  return "-----BEGIN PRIVATE KEY-----\n" + base64Encode(der) + "\n-----END PRIVATE KEY-----\n";
}

}  // namespace

Ed25519Signer::Ed25519Signer(std::string_view pem, std::string_view what) {
  auto key = publish::SigningKey::fromPem(pem);
  if (key) {
    key_.emplace(std::move(*key));
  } else {
    ADD_FAILURE() << "cannot read the key " << what << ": " << key.error().message();
  }
}

Ed25519Signer::Ed25519Signer(std::uint8_t seedByte)
    : Ed25519Signer(pemOfSeed(seedByte), "of seed " + std::to_string(seedByte)) {}

Ed25519Signer Ed25519Signer::testReleaseKey() {
  return Ed25519Signer(readFile(kTestReleaseKeyFile), kTestReleaseKeyFile);
}

std::array<std::uint8_t, 32> Ed25519Signer::publicKey() const {
  return key_ ? key_->publicKey() : std::array<std::uint8_t, 32>{};
}

std::string Ed25519Signer::publicKeyBase64() const {
  return base64Encode(publicKey());
}

std::vector<std::uint8_t> Ed25519Signer::sign(std::string_view message) const {
  if (!key_) return std::vector<std::uint8_t>(64);
  auto sig = key_->sign(message);
  if (!sig) {
    ADD_FAILURE() << sig.error().message();
    return std::vector<std::uint8_t>(64);
  }
  return {sig->begin(), sig->end()};
}

std::string Ed25519Signer::signBase64(std::string_view message) const {
  return base64Encode(sign(message));
}

std::string Ed25519Signer::signatureFile(std::string_view message) const {
  return signBase64(message) + "\n";
}

}  // namespace vesk::test
