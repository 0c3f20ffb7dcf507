#include "release/authenticate.h"

#include <algorithm>

#include "common/base64.h"
#include "common/bytes.h"
#include "common/text.h"
#include "release/decode.h"

namespace vesk {

Result<Ed25519PublicKey> parseEd25519PubRaw(std::string_view b) {
  auto raw = base64Decode(trimSpace(b));
  if (!raw) return fail(std::move(raw.error()));
  if (raw->size() != Ed25519PublicKey{}.size()) {
    return fail("bad pubkey length: " + std::to_string(raw->size()));
  }
  Ed25519PublicKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

std::vector<std::string_view> pubKeyTexts(std::string_view pubKeyText) {
  std::vector<std::string_view> keys;
  for (;;) {
    const std::size_t end = pubKeyText.find(';');
    keys.push_back(pubKeyText.substr(0, end));
    if (end == std::string_view::npos) return keys;
    pubKeyText.remove_prefix(end + 1);
  }
}

Result<void> checkManifestSignature(std::string_view manifestBytes, std::string_view sigB64,
                                    std::string_view pubKeyText) {
  std::vector<Ed25519PublicKey> keys;
  for (std::string_view text : pubKeyTexts(pubKeyText)) {
    auto key = parseEd25519PubRaw(text);
    if (!key) return fail(Error::wrap("load pubkey", std::move(key.error())));
    keys.push_back(*key);
  }
  auto sig = base64Decode(trimSpace(sigB64));
  if (!sig) return fail(Error::wrap("bad manifest .sig (base64)", std::move(sig.error())));
  const bool verified = std::any_of(keys.begin(), keys.end(), [&](const Ed25519PublicKey& key) {
    return verifyEd25519(key, asBytes(manifestBytes), *sig);
  });
  if (!verified) return fail("manifest signature invalid");
  return {};
}

Result<Manifest> authenticateManifest(std::string_view manifestBytes, std::string_view sigB64,
                                      std::string_view pubKeyText) {
  if (auto r = checkManifestSignature(manifestBytes, sigB64, pubKeyText); !r) {
    return fail(std::move(r.error()));
  }
  auto man = decodeManifest(manifestBytes);
  if (!man) return fail(Error::wrap("manifest parse", std::move(man.error())));
  return man;
}

}  // namespace vesk
