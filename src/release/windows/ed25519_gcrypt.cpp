#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <type_traits>

#include "release/ed25519.h"
#include "release/ed25519_precheck.h"

namespace vesk {
namespace {

// libgcrypt's pk interface takes the message as one s-expression atom, which holds at most
// 64 KiB, and aborts the process beyond that; manifests are megabytes. So the verification
// equation is put together here from libgcrypt's hash, big-number and curve-point calls,
// which know no such limit.

// Frees a libgcrypt object with release when its owner goes.
template <auto release>
struct Releaser {
  template <typename T>
  void operator()(T* object) const {
    release(object);
  }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, Releaser<gcry_mpi_release>>;
using Point =
    std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, Releaser<gcry_mpi_point_release>>;
using Curve = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, Releaser<gcry_ctx_release>>;
using Digest = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, Releaser<gcry_md_close>>;

constexpr std::size_t kHalf = 32;

// The unsigned number whose little-endian encoding is bytes (Ed25519's byte order;
// libgcrypt reads and writes big-endian).
Mpi fromLittleEndian(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 64> bigEndian{};
  if (bytes.size() > bigEndian.size()) return nullptr;
  std::reverse_copy(bytes.begin(), bytes.end(), bigEndian.begin());
  gcry_mpi_t raw = nullptr;
  if (gcry_mpi_scan(&raw, GCRYMPI_FMT_USG, bigEndian.data(), bytes.size(), nullptr) != 0) {
    gcry_mpi_release(raw);
    return nullptr;
  }
  return Mpi(raw);
}

// SHA-512 of R || A || M as a number below the group order n: the challenge h.
Mpi challenge(std::span<const std::uint8_t, kHalf> r, const Ed25519PublicKey& key,
              std::span<const std::uint8_t> message, gcry_mpi_t n) {
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_SHA512, 0) != 0) return nullptr;
  const Digest md(raw);
  gcry_md_write(md.get(), r.data(), r.size());
  gcry_md_write(md.get(), key.data(), key.size());
  gcry_md_write(md.get(), message.data(), message.size());
  const unsigned char* digest = gcry_md_read(md.get(), GCRY_MD_SHA512);
  if (digest == nullptr) return nullptr;
  Mpi h = fromLittleEndian({digest, 64});
  if (h) gcry_mpi_mod(h.get(), h.get(), n);
  return h;
}

// The point a public key encodes. Only for keys that passed ed25519KeyIsUsable: libgcrypt
// takes any y (modulo p) and points of small order.
Point decodeKey(const Ed25519PublicKey& key, gcry_ctx_t curve) {
  constexpr unsigned kKeyBits = 8 * std::tuple_size_v<Ed25519PublicKey>;
  const Mpi encoded(gcry_mpi_set_opaque_copy(nullptr, key.data(), kKeyBits));
  Point point(gcry_mpi_point_new(0));
  if (!encoded || !point) return nullptr;
  if (gcry_mpi_ec_decode_point(point.get(), encoded.get(), curve) != 0) return nullptr;
  return point;
}

// The canonical 32-byte encoding of point (RFC 8032, 5.1.2): y below p, little-endian,
// with the parity of x in the top bit.
std::optional<std::array<std::uint8_t, kHalf>> encode(gcry_mpi_point_t point, gcry_ctx_t curve) {
  const Mpi x(gcry_mpi_new(0));
  const Mpi y(gcry_mpi_new(0));
  const Mpi p(gcry_mpi_ec_get_mpi("p", curve, 1));
  if (!x || !y || !p || gcry_mpi_ec_get_affine(x.get(), y.get(), point, curve) != 0) {
    return std::nullopt;
  }
  // The encoding needs both below p, whatever form libgcrypt's field code leaves them in.
  gcry_mpi_mod(x.get(), x.get(), p.get());
  gcry_mpi_mod(y.get(), y.get(), p.get());
  std::array<std::uint8_t, kHalf> bigEndian{};
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), &written, y.get()) != 0) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kHalf> out{};
  std::reverse_copy(bigEndian.begin(), bigEndian.begin() + written, out.begin());
  if (gcry_mpi_test_bit(x.get(), 0)) out[kHalf - 1] |= 0x80;
  return out;
}

// The verification equation for inputs that passed ed25519Precheck, once libgcrypt is set
// up: the encoding of [S]B - [h]A must be R's 32 bytes. OpenSSL checks exactly this, so an
// R that is not the canonical encoding of a curve point never verifies, and a key with a
// small-order component is judged the same by both. A context of its own per call: point
// arithmetic uses the context's scratch values.
bool gcryptVerify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t, 64> signature) {
  gcry_ctx_t rawCurve = nullptr;
  if (gcry_mpi_ec_new(&rawCurve, nullptr, "Ed25519") != 0) return false;
  const Curve curve(rawCurve);
  const auto r = signature.first<kHalf>();
  const Mpi n(gcry_mpi_ec_get_mpi("n", curve.get(), 1));
  const Point base(gcry_mpi_ec_get_point("g", curve.get(), 1));
  const Point a = decodeKey(key, curve.get());
  const Mpi s = fromLittleEndian(signature.last<kHalf>());
  if (!n || !base || !a || !s) return false;
  const Mpi h = challenge(r, key, message, n.get());
  const Point sB(gcry_mpi_point_new(0));
  const Point hA(gcry_mpi_point_new(0));
  const Point difference(gcry_mpi_point_new(0));
  if (!h || !sB || !hA || !difference) return false;
  gcry_mpi_ec_mul(sB.get(), s.get(), base.get(), curve.get());
  gcry_mpi_ec_mul(hA.get(), h.get(), a.get(), curve.get());
  gcry_mpi_ec_sub(difference.get(), sB.get(), hA.get(), curve.get());
  const auto encoded = encode(difference.get(), curve.get());
  return encoded && std::ranges::equal(*encoded, r);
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
// signature, which also builds the constants that libgcrypt makes on first use without a
// lock (among them those of point decoding: this key takes the sqrt(-1) branch, so all of
// them), before two threads could race to make them. A library that fails it verifies
// nothing.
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
  // libgcrypt takes S >= L (as S mod L) and aborts the process on some keys; see
  // ed25519Precheck.
  if (!ed25519Precheck(key, signature)) return false;
  return gcryptReady() && gcryptVerify(key, message, signature.first<64>());
}

}  // namespace vesk
