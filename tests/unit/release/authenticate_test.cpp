#include "release/authenticate.h"

#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
#include "support/ed25519_signer.h"

namespace vesk {
namespace {

using test::Ed25519Signer;
TEST(ParseEd25519PubRaw, KeyTextForms) {
  Ed25519Signer signer(7);
  const std::string b64 = signer.publicKeyBase64();
  for (const std::string& text : {b64, b64 + "\n", "  " + b64 + "\r\n"}) {
    auto key = parseEd25519PubRaw(text);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*key, signer.publicKey());
  }
  std::vector<std::uint8_t> shortKey(31, 0x11);
  auto bad = parseEd25519PubRaw(base64Encode(shortKey));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "bad pubkey length: 31");
  auto notB64 = parseEd25519PubRaw("not*base64");
  ASSERT_FALSE(notB64);
  EXPECT_EQ(notB64.error().message(), "illegal base64 data at input byte 3");
}

class Authenticate : public ::testing::Test {
 protected:
  const std::string manifest =
      R"({"version":"2.4.1","files":[{"path":"data/a.pak","sha256":"ab","chunks":[]}]})"
      "\n";
  Ed25519Signer signer{3};
  const std::string key = signer.publicKeyBase64();
  const std::string sig = signer.signBase64(manifest);

  std::string errorOf(std::string_view bytes, std::string_view sigText, std::string_view keyText) {
    auto r = authenticateManifest(bytes, sigText, keyText);
    if (r) return "(verified)";
    return r.error().message();
  }
};

TEST_F(Authenticate, SignedManifestDecodes) {
  // The signature file may end in a line end or be wrapped over lines.
  const std::string wrapped =
      sig.substr(0, 40) + "\r\n" + sig.substr(40, 30) + "\n" + sig.substr(70) + "\n";
  for (const std::string& sigText : {sig, sig + "\n", wrapped}) {
    SCOPED_TRACE(sigText);
    auto man = authenticateManifest(manifest, sigText, key);
    ASSERT_TRUE(man) << man.error().message();
    EXPECT_EQ(man->version, "2.4.1");
    ASSERT_EQ(man->files.size(), 1u);
    EXPECT_EQ(man->files[0].path, "data/a.pak");
  }
}

TEST_F(Authenticate, SignatureFailures) {
  const auto raw = signer.sign(manifest);
  std::string alteredByte = manifest;
  alteredByte[12] = '3';
  std::string crlf = manifest;
  crlf.replace(crlf.size() - 1, 1, "\r\n");
  struct Case {
    const char* name;
    std::string bytes;
    std::string sigText;
  };
  const Case cases[] = {
      {"altered byte", alteredByte, sig},
      {"altered line end", crlf, sig},
      {"63-byte signature", manifest, base64Encode(std::span<const std::uint8_t>(raw.data(), 63))},
      {"empty signature file", manifest, ""},
      {"signature of white space only", manifest, " \n"},
      {"signed by another key", manifest, Ed25519Signer(4).signBase64(manifest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.bytes, c.sigText, key), "manifest signature invalid");
  }
}

TEST_F(Authenticate, ErrorsComeInOrderWithTheirContext) {
  std::vector<std::uint8_t> shortKey(31, 0x11);
  // A broken key is reported before anything else is looked at.
  EXPECT_EQ(errorOf("not json", "***", base64Encode(shortKey)),
            "load pubkey: bad pubkey length: 31");
  EXPECT_EQ(errorOf(manifest, sig, ""), "load pubkey: bad pubkey length: 0");
  EXPECT_EQ(errorOf(manifest, sig, key.substr(1)),
            "load pubkey: illegal base64 data at input byte 43");
  // The key here is fine; the signature text is not base64 (a blank inside).
  EXPECT_EQ(errorOf(manifest, sig.substr(0, 10) + " " + sig.substr(10), key),
            "bad manifest .sig (base64): illegal base64 data at input byte 10");
  // The signature is checked before the manifest is decoded.
  EXPECT_EQ(errorOf("not json", sig, key), "manifest signature invalid");
  const std::string notJson = "{\"files\": [";
  auto r = authenticateManifest(notJson, signer.signBase64(notJson), key);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("manifest parse: ")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
}

// A key setting may list several keys (";" between them, as CMake writes a list): a manifest
// passes when one of them signed it, and every key must be a key.
TEST_F(Authenticate, AnyKeyOfAListVerifies) {
  Ed25519Signer other(4);
  const std::string otherKey = other.publicKeyBase64();
  const std::string otherSig = other.signBase64(manifest);
  struct Case {
    const char* name;
    std::string keys;
    std::string sigText;
    std::string want;
  };
  const Case cases[] = {
      {"signed with the first of two", key + ";" + otherKey, sig, "(verified)"},
      {"signed with the second of two", key + ";" + otherKey, otherSig, "(verified)"},
      {"a blank around a listed key", key + " ;\n" + otherKey, otherSig, "(verified)"},
      {"signed with a key not listed", key + ";" + Ed25519Signer(5).publicKeyBase64(), otherSig,
       "manifest signature invalid"},
      {"one key, another signer", key, otherSig, "manifest signature invalid"},
      {"a broken key beside a good one", key + ";" + otherKey.substr(1), sig,
       "load pubkey: illegal base64 data at input byte 43"},
      {"an empty piece", key + ";", sig, "load pubkey: bad pubkey length: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(manifest, c.sigText, c.keys), c.want);
  }
}

}  // namespace
}  // namespace vesk
