#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "release/ed25519.h"
#include "release/ed25519_precheck.h"

namespace vesk {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool verifyEd25519(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  // OpenSSL itself refuses S >= L but accepts small-order keys, with which signatures can be
  // made without the private key.
  if (!ed25519Precheck(key, signature)) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // No digest: Ed25519 hashes the whole message itself (the pure variant).
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  const bool ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  // A refused signature leaves OpenSSL's per-thread error queue filled; later TLS calls on
  // this thread must not see it.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace vesk
