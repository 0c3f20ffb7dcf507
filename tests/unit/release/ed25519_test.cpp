// Verdicts of plain Ed25519 verification. The Linux build checks with OpenSSL and the
// Windows build with libgcrypt; both run these same tables with the same expectations.
#include "release/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "release/ed25519_precheck.h"
#include "support/hex.h"
#ifndef _WIN32
#include "support/ed25519_signer.h"
#endif

namespace vesk {
namespace {

using test::fromHex;
using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;

Bytes32 bytes32(std::string_view hex) {
  Bytes32 out{};
  const Bytes bytes = fromHex(hex);
  EXPECT_EQ(bytes.size(), out.size()) << hex;
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

// Little-endian encodings of the group order L and of the field prime p = 2^255 - 19.
constexpr std::string_view kGroupOrder =
    "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
constexpr std::string_view kFieldPrime =
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

// a + b as 256-bit little-endian numbers; fails the test if the sum needs a 257th bit.
Bytes32 add(const Bytes32& a, const Bytes32& b) {
  Bytes32 sum{};
  unsigned carry = 0;
  for (std::size_t i = 0; i < sum.size(); ++i) {
    carry += unsigned{a[i]} + unsigned{b[i]};
    sum[i] = static_cast<std::uint8_t>(carry & 0xff);
    carry >>= 8;
  }
  EXPECT_EQ(carry, 0u) << "sum does not fit in 256 bits";
  return sum;
}

struct Vector {
  const char* name;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1: TEST 1, 2 and 3.
constexpr Vector kEd25519Vectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
};

// RFC 8032, sections 7.2 (Ed25519ctx, context "foo") and 7.3 (Ed25519ph): valid in their
// own variants, so a plain verifier must refuse them.
constexpr Vector kOtherVariants[] = {
    {"Ed25519ctx foo", "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292",
     "f726936d19c800494e3fdaff20b276a8",
     "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b"
     "2d5f6cca685a587b4b21f4b888e4e7edb0d"},
    {"Ed25519ph abc", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", "616263",
     "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf"
     "5aaa10b8c61e636062aaad11c2a26083406"},
};

// The canonical encodings of the eight points of small order: 1, 2, 4, 4 and four of 8.
constexpr std::string_view kSmallOrderPoints[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

// Points with one coordinate next to 2^192, the least that libgcrypt takes (their other
// coordinate is large): y = 2^192 + 2 and y = 2^192 - 3; x = 2^192 + 6 and x = 2^192 - 1.
constexpr std::string_view kYJustAbove =
    "0200000000000000000000000000000000000000000000000100000000000000";
constexpr std::string_view kYJustBelow =
    "fdffffffffffffffffffffffffffffffffffffffffffffff0000000000000000";
constexpr std::string_view kXJustAbove =
    "d6b120827250f473c86f495ddcdbf032719aa72c9ad5710817e905bce4dd8d53";
constexpr std::string_view kXJustBelow =
    "e544523117b3333504cee996e49ff02f46f8fb1a4fae6695abda647e943b8ab2";

// A valid vector with one thing changed.
struct Altered {
  std::string name;
  Ed25519PublicKey key;
  Bytes message;
  Bytes signature;
};

TEST(VerifyEd25519, Rfc8032PlainVectorsVerifyAndOtherVariantsDoNot) {
  for (const Vector& v : kEd25519Vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(verifyEd25519(bytes32(v.publicKey), fromHex(v.message), fromHex(v.signature)));
  }
  for (const Vector& v : kOtherVariants) {
    SCOPED_TRACE(v.name);
    EXPECT_FALSE(verifyEd25519(bytes32(v.publicKey), fromHex(v.message), fromHex(v.signature)));
  }
}

// Each valid RFC vector with one thing changed. S + L and S + 8L are the same scalar modulo
// the group order, so a verifier that skips the S < L rule accepts them (libgcrypt does);
// both sums fit in 256 bits because S < L and 9L < 2^256. An R with y >= p names the same
// point as y - p but is not its encoding.
TEST(VerifyEd25519, AlteredSignaturesKeysAndMessagesFail) {
  const Bytes32 order = bytes32(kGroupOrder);
  Bytes32 eightOrders{};
  for (int i = 0; i < 8; ++i) eightOrders = add(eightOrders, order);
  const struct {
    const char* name;
    Bytes32 y;
  } nonCanonicalR[] = {
      {"R with y = p", bytes32(kFieldPrime)},
      {"R with y = p + 1", add(bytes32(kFieldPrime), Bytes32{1})},
      {"R with y = 2^255 - 1",
       bytes32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
  };
  for (const Vector& v : kEd25519Vectors) {
    const Ed25519PublicKey key = bytes32(v.publicKey);
    const Bytes message = fromHex(v.message);
    const Bytes signature = fromHex(v.signature);
    std::vector<Altered> cases;
    auto alter = [&](std::string name, auto change) {
      Altered c{std::move(name), key, message, signature};
      change(c);
      cases.push_back(std::move(c));
    };
    auto setS = [](Altered& c, const Bytes32& s) {
      std::ranges::copy(s, c.signature.begin() + 32);
    };
    const Bytes32 s = bytes32(std::string_view(v.signature).substr(64));

    alter("bit in R", [](Altered& c) { c.signature[10] ^= 0x01; });
    alter("bit in S", [](Altered& c) { c.signature[40] ^= 0x01; });
    alter("bit in key", [](Altered& c) { c.key[5] ^= 0x10; });
    alter("sign bit of key", [](Altered& c) { c.key[31] ^= 0x80; });
    alter("message", [](Altered& c) {
      if (c.message.empty()) {
        c.message.push_back(0);
      } else {
        c.message[0] ^= 0x01;
      }
    });
    alter("S + L", [&](Altered& c) { setS(c, add(s, order)); });
    alter("S + 8L", [&](Altered& c) { setS(c, add(s, eightOrders)); });
    for (const auto& r : nonCanonicalR) {
      alter(r.name, [&](Altered& c) { std::ranges::copy(r.y, c.signature.begin()); });
    }
    alter("63 bytes", [](Altered& c) { c.signature.pop_back(); });
    alter("65 bytes", [](Altered& c) { c.signature.push_back(0); });
    alter("empty signature", [](Altered& c) { c.signature.clear(); });

    for (const Altered& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      EXPECT_FALSE(verifyEd25519(c.key, c.message, c.signature));
    }
  }
}

// Messages of the sizes of real manifests and around 64 KiB, the most that one libgcrypt
// s-expression atom holds, signed by the test signer of seed 7 (support/ed25519_signer.h;
// the Windows build has no signer, so the signatures are written out here and the Linux
// build checks them against the signer). Each message is longMessage(size).
constexpr std::string_view kLongMessageKey =
    "ea4a6c63e29c520abef5507b132ec5f9954776aebebe7b92421eea691446d22c";
constexpr struct {
  std::size_t size;
  std::string_view signature;
} kLongMessages[] = {
    {65'535,
     "b99792916bebf5a8dca5de49b87954a28d9df2a9bb3ae6992fbb129e2432949e0735062d43b32ff96d3d35e7659b2"
     "ecd3b2c7f7123b3dbcb7e0eb1a9b4f9e304"},
    {65'536,
     "24b67d9449702a40557824a605a6ca70e4e930dea7db5a72bb6f1ba8efc64903edbe327e8d3dab41b4f1f901dd9e1"
     "0f25b62a70883fa9d5646525070eab4fc09"},
    {70'000,
     "808cadbf7e36084b2ce0ba32d2315d585e193be10662d0221a67480edc6b42cab0fd25f44388a310653f7c8e05871"
     "f82e671e7b91c7daf1beb4f3ee548364301"},
    {6'000'000,
     "262505b5796b8c4ffa9ed0f815b72b047fa4d24a319ff98960cbcbc703fddc17fde22781725659067bd5e499f16eb"
     "559130bc4e6ebf3b273fa5fed551153470e"},
};

// size bytes from a 32-bit xorshift generator, the top byte of each state.
Bytes longMessage(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 0x9e3779b9;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

TEST(VerifyEd25519, LongMessages) {
  const Ed25519PublicKey key = bytes32(kLongMessageKey);
  for (std::size_t i = 0; i < std::size(kLongMessages); ++i) {
    const auto& m = kLongMessages[i];
    SCOPED_TRACE(std::to_string(m.size) + " bytes");
    const Bytes message = longMessage(m.size);
    const Bytes signature = fromHex(m.signature);
    EXPECT_TRUE(verifyEd25519(key, message, signature));

    Bytes lastByteFlipped = message;
    lastByteFlipped.back() ^= 0x01;
    EXPECT_FALSE(verifyEd25519(key, lastByteFlipped, signature)) << "last byte flipped";
    const Bytes shorter(message.begin(), message.end() - 1);
    EXPECT_FALSE(verifyEd25519(key, shorter, signature)) << "one byte shorter";
    Bytes bitInR = signature;
    bitInR[3] ^= 0x04;
    EXPECT_FALSE(verifyEd25519(key, message, bitInR)) << "bit in R";
    const auto& other = kLongMessages[(i + 1) % std::size(kLongMessages)];
    EXPECT_FALSE(verifyEd25519(key, message, fromHex(other.signature)))
        << "signature of " << other.size << " bytes";
  }
}

#ifndef _WIN32
TEST(VerifyEd25519, LongMessageSignaturesAreTheSignersOwn) {
  const test::Ed25519Signer signer(7);
  EXPECT_EQ(signer.publicKey(), bytes32(kLongMessageKey));
  for (const auto& m : kLongMessages) {
    SCOPED_TRACE(std::to_string(m.size) + " bytes");
    const Bytes message = longMessage(m.size);
    EXPECT_EQ(signer.sign({reinterpret_cast<const char*>(message.data()), message.size()}),
              fromHex(m.signature));
  }
}
#endif

// Signatures made with the private scalar a of the long-message key (A = [a]B), so that
// [S]B - [h]A is exactly a chosen point: with S = h a it is the identity, and under the key
// A + T, T of order 8, a signature made as usual lands on R - [h]T, which is R when h is a
// multiple of 8. OpenSSL accepts exactly when the encoding of [S]B - [h]A is R's bytes, with
// no cofactor. A verifier that decodes R (y modulo p, x = -0 taken as 0) and compares points
// would accept the two non-canonical encodings of the identity; one that multiplies by the
// cofactor would accept the last case.
TEST(VerifyEd25519, EquationHoldsOnlyForRsOwnEncodingWithoutCofactor) {
  constexpr std::string_view kMixedOrderKey =
      "fbb3211d177bccefd763d01a88f6473e43e5cf0a0740e44ab5c64460eefd4675";
  const struct {
    const char* name;
    std::string_view key;
    std::string_view message;
    std::string_view signature;
    bool valid;
  } cases[] = {
      {"R the identity", kLongMessageKey, "7b2276657273696f6e223a22312e30227d0a",
       "0100000000000000000000000000000000000000000000000000000000000000"
       "88ebcb3d0eab667ae3eee7cfccc9aefe28b9db1490c2fe47979dc29ea54af80b",
       true},
      {"R the identity with the sign bit set", kLongMessageKey,
       "7b2276657273696f6e223a22312e30227d0a",
       "0100000000000000000000000000000000000000000000000000000000000080"
       "4cab33d6d130d246d2530b031731322d6030e16bcdd5a116bea7ee98f7144c07",
       false},
      {"R the identity as y = p + 1", kLongMessageKey, "7b2276657273696f6e223a22312e30227d0a",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
       "6ec6310f24a3e704e745b97a5d6d0b719eb851e3032b0d16d1cfc03390f8110e",
       false},
      {"key A + T, h = 0 mod 8", kMixedOrderKey, "7b2276657273696f6e223a223338227d0a",
       "e2d082dedb54d8b0ad8fc2fecaf1b997bb0322739854456bf52cd7f8291c32cb"
       "fda3891423db5bce2a0f027ae80f4f7a826d806a5c4df814c5673dbe405aa70f",
       true},
      {"key A + T, h = 6 mod 8", kMixedOrderKey, "7b2276657273696f6e223a2230227d0a",
       "612a6ba1f39c73fc5d5b97cdbb318fb2eedd3f24787f13ac9a8cfd0e51834b9e"
       "2678184b53875d25be7a10f325c42bc850a44e648ebbcea1fa3294f4e5b15b01",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifyEd25519(bytes32(c.key), fromHex(c.message), fromHex(c.signature)), c.valid);
  }
}

// Keys that must be refused whatever the signature: every point of small order (under
// such a key, a signature whose R is of small order and whose S is 0 verifies by the
// plain equation for one R of the eight, and for the identity for every message),
// encodings with y >= p (they name small-order points or none), x = 0 with the sign bit
// set, y values that are on no point, and points with a coordinate below 2^192 (libgcrypt
// aborts on them). Each is tried with the RFC TEST 1 signature and with all eight
// forgeries.
TEST(VerifyEd25519, WeakOrMalformedKeysFail) {
  struct Key {
    const char* name;
    std::string_view hex;
  };
  const Key keys[] = {
      {"identity", kSmallOrderPoints[0]},
      {"identity, sign bit set",
       "0100000000000000000000000000000000000000000000000000000000000080"},
      {"order 2", kSmallOrderPoints[1]},
      {"order 2, sign bit set", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"order 4, x positive", kSmallOrderPoints[2]},
      {"order 4, x negative", kSmallOrderPoints[3]},
      {"order 8, first y", kSmallOrderPoints[4]},
      {"order 8, first y, other x", kSmallOrderPoints[5]},
      {"order 8, second y", kSmallOrderPoints[6]},
      {"order 8, second y, other x", kSmallOrderPoints[7]},
      {"y = p", kFieldPrime},
      {"y = p, sign bit set", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 2, no point", "0200000000000000000000000000000000000000000000000000000000000000"},
      {"y = p - 2, no point", "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000"},
      {"y = 2^192 - 3", kYJustBelow},
      {"x = 2", "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a"},
      {"x = 2^192 - 1", kXJustBelow},
  };
  const Vector& rfc = kEd25519Vectors[0];
  const Bytes manifest = {'{', '}', '\n'};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    const Ed25519PublicKey key = bytes32(k.hex);
    EXPECT_FALSE(verifyEd25519(key, fromHex(rfc.message), fromHex(rfc.signature)));
    for (std::string_view r : kSmallOrderPoints) {
      SCOPED_TRACE(r);
      Bytes forgery = fromHex(r);
      forgery.resize(64, 0);
      EXPECT_FALSE(verifyEd25519(key, manifest, forgery));
      EXPECT_FALSE(verifyEd25519(key, {}, forgery));
    }
  }
}

// The pre-check's comparisons at their edges.
TEST(Ed25519Precheck, ScalarBelowGroupOrder) {
  const Bytes32 order = bytes32(kGroupOrder);
  Bytes32 orderMinusOne = order;
  orderMinusOne[0] -= 1;
  struct Case {
    const char* name;
    Bytes32 s;
    bool reduced;
  };
  const Case cases[] = {
      {"0", Bytes32{}, true},
      {"L - 1", orderMinusOne, true},
      {"L", order, false},
      {"L + 1", add(order, Bytes32{1}), false},
      {"2^253", bytes32("0000000000000000000000000000000000000000000000000000000000000020"), false},
      {"2^256 - 1", bytes32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
       false},
      // The order of the bytes: the top byte decides first.
      {"below L in the top byte only",
       bytes32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f"), true},
      {"above L in the top byte only",
       bytes32("0000000000000000000000000000000000000000000000000000000000000011"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519ScalarIsReduced(c.s), c.reduced);
  }
}

TEST(Ed25519Precheck, KeyRules) {
  struct Case {
    const char* name;
    std::string_view hex;
    bool usable;
  };
  const Case cases[] = {
      // Points whose x is found by either branch of the square root.
      {"RFC TEST 1 key", kEd25519Vectors[0].publicKey, true},
      {"RFC TEST 2 key", kEd25519Vectors[1].publicKey, true},
      {"RFC TEST 1 key, sign bit flipped",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707519a", true},
      {"y = 2^192 + 2", kYJustAbove, true},
      {"x = 2^192 + 6", kXJustAbove, true},
      {"y = 2^192 - 3", kYJustBelow, false},
      {"x = 2^192 - 1", kXJustBelow, false},
      {"x = 2^192 - 1, sign bit flipped (x = p - 2^192 + 1)",
       "e544523117b3333504cee996e49ff02f46f8fb1a4fae6695abda647e943b8a32", true},
      {"y = p - 2, no point", "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       false},
      {"order 8 y + 1, no point",
       "27e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false},
      {"y = p - 1", kSmallOrderPoints[1], false},
      {"y = p", kFieldPrime, false},
      {"y = 0, sign bit set", kSmallOrderPoints[3], false},
      {"y = 1, sign bit set (x = -0)",
       "0100000000000000000000000000000000000000000000000000000000000080", false},
      {"order 8, second y, sign bit set", kSmallOrderPoints[7], false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519KeyIsUsable(bytes32(c.hex)), c.usable);
  }
}

}  // namespace
}  // namespace vesk
