#include <gcrypt.h>

#include <array>
#include <climits>
#include <memory>
#include <type_traits>

#include "release/ed25519.h"
#include "release/ed25519_precheck.h"

namespace vesk {
namespace {

struct SexpRelease {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

// An s-expression from a format whose %b arguments are (int length, const void* bytes);
// null if libgcrypt refuses it.
template <typename... Args>
Sexp buildSexp(const char* format, Args... args) {
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, format, args...) != 0) {
    gcry_sexp_release(raw);
    return nullptr;
  }
  return Sexp(raw);
}

// What %b reads from the argument list.
const void* bytes(const std::uint8_t* p) {
  return p;
}

// gcry_pk_verify alone: for inputs that passed ed25519Precheck, once libgcrypt is set up.
bool gcryptVerify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t, 64> signature) {
  // gcry_sexp_build takes lengths as int. A manifest is far smaller.
  if (message.size() > static_cast<std::size_t>(INT_MAX)) return false;
  constexpr int kHalf = 32;
  const Sexp pub = buildSexp("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                             static_cast<int>(key.size()), bytes(key.data()));
  const Sexp sig = buildSexp("(sig-val (eddsa (r %b) (s %b)))", kHalf, bytes(signature.data()),
                             kHalf, bytes(signature.data() + kHalf));
  // (flags eddsa) selects pure Ed25519: libgcrypt hashes R, the key and the whole message
  // with SHA-512 itself, with no context and no pre-hash.
  const Sexp data = buildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))",
                              static_cast<int>(message.size()), bytes(message.data()));
  if (!pub || !sig || !data) return false;
  return gcry_pk_verify(sig.get(), data.get(), pub.get()) == 0;
}

// RFC 8032, section 7.1, TEST 1 (the empty message).
constexpr Ed25519PublicKey kSelfTestKey = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
constexpr std::array<std::uint8_t, 64> kSelfTestSignature = {
    0xe5, 0x56, 0x43, 0x00, 0xc3, 0x60, 0xac, 0x72, 0x90, 0x86, 0xe2, 0xcc, 0x80, 0x6e, 0x82, 0x8a,
    0x84, 0x87, 0x7f, 0x1e, 0xb8, 0xe5, 0xd9, 0x74, 0xd8, 0x73, 0xe0, 0x65, 0x22, 0x49, 0x01, 0x55,
    0x5f, 0xb8, 0x82, 0x15, 0x90, 0xa3, 0x3b, 0xac, 0xc6, 0x1e, 0x39, 0x70, 0x1c, 0xf9, 0xb4, 0x6b,
    0xd2, 0x5b, 0xf5, 0xf0, 0x59, 0x5b, 0xbe, 0x24, 0x65, 0x51, 0x41, 0x43, 0x8e, 0x7a, 0x10, 0x0b};

// libgcrypt must be initialised once per process before any other call. Secure memory is
// switched off: only public values pass through here. The set-up ends with one known
// signature, which also builds the constants that libgcrypt's point decoding makes on
// first use without a lock (this key takes its sqrt(-1) branch, so all of them), before
// two threads could race to make them. A library that fails it verifies nothing.
bool gcryptReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return gcryptVerify(kSelfTestKey, {}, kSelfTestSignature);
  }();
  return ready;
}

}  // namespace

bool verifyEd25519(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  // libgcrypt accepts S >= L and aborts the process on some keys; see ed25519Precheck.
  if (!ed25519Precheck(key, signature)) return false;
  return gcryptReady() && gcryptVerify(key, message, signature.first<64>());
}

}  // namespace vesk
