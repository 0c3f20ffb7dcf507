#include "publish/signing_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/bytes.h"

namespace vesk::publish {
namespace {

// context + ": " + OpenSSL's first queued error, and the queue cleared.
Error sslError(std::string_view context) {
  unsigned long code = ERR_get_error();
  std::string msg(context);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  return Error(std::move(msg));
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

void SigningKey::Free::operator()(EVP_PKEY* k) const {
  EVP_PKEY_free(k);
}

Result<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return fail(sslError("generate Ed25519 key"));
  return SigningKey(key);
}

Result<SigningKey> SigningKey::fromPem(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(sslError("read private key"));
  // A null password callback with an empty password: an encrypted key fails instead of
  // prompting on the terminal.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""));
  if (key == nullptr) return fail(sslError("read private key"));
  SigningKey k(key);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return fail("private key is not an Ed25519 key");
  return k;
}

Result<std::string> SigningKey::privatePem() const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(sslError("write private key"));
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::array<std::uint8_t, 32> SigningKey::publicKey() const {
  std::array<std::uint8_t, 32> out{};
  std::size_t len = out.size();
  // Cannot fail for an Ed25519 key, which is all this class holds.
  EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &len);
  return out;
}

Result<std::array<std::uint8_t, 64>> SigningKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, asBytes(message).data(), message.size()) != 1 ||
      len != sig.size()) {
    return fail(sslError("sign manifest"));
  }
  return sig;
}

}  // namespace vesk::publish
