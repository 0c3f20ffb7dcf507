#include "support/ed25519_signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/base64.h"

namespace vesk::test {
namespace {

EVP_PKEY* privateKey(const std::array<std::uint8_t, 32>& seed) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (key == nullptr) ADD_FAILURE() << "cannot make an Ed25519 key";
  return key;
}

}  // namespace

Ed25519Signer::Ed25519Signer(std::uint8_t seedByte) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seedByte);
  *this = Ed25519Signer(seed);
}

Ed25519Signer::Ed25519Signer(const std::array<std::uint8_t, 32>& seed) : seed_(seed) {
  EVP_PKEY* key = privateKey(seed_);
  std::size_t len = pub_.size();
  if (key == nullptr || EVP_PKEY_get_raw_public_key(key, pub_.data(), &len) != 1) {
    ADD_FAILURE() << "cannot derive the public key";
  }
  EVP_PKEY_free(key);
}

std::string Ed25519Signer::publicKeyBase64() const {
  return base64Encode(pub_);
}

std::vector<std::uint8_t> Ed25519Signer::sign(std::string_view message) const {
  std::vector<std::uint8_t> sig(64);
  EVP_PKEY* key = privateKey(seed_);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = sig.size();
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    ADD_FAILURE() << "signing failed";
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

std::string Ed25519Signer::signBase64(std::string_view message) const {
  return base64Encode(sign(message));
}

}  // namespace vesk::test
