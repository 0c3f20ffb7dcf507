// Manifest authentication: no byte of a manifest is trusted before its detached Ed25519
// signature has been checked against the signer's key built into the updater.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"
#include "release/ed25519.h"
#include "release/records.h"

namespace vesk {

// The signer's key from its base64 text (white space around it allowed). Errors: the
// base64 decoder's, or "bad pubkey length: N".
Result<Ed25519PublicKey> parseEd25519PubRaw(std::string_view b);

// The keys of a key setting: one key's text, or several separated by ";" (a CMake list),
// so that an updater can trust the current signer and the next one while the key is
// rotated. Empty pieces are kept (and then fail as keys), so an empty setting is one empty key.
std::vector<std::string_view> pubKeyTexts(std::string_view pubKeyText);

// Checks sigB64 (the signature file's text) over manifestBytes exactly as received, with
// the keys in pubKeyText (pubKeyTexts): it passes when one of them verifies it. The keys are
// looked at first, every one of them, so a broken key setting shows on every run that got
// this far. Errors, in that order: "load pubkey: ...", "bad manifest .sig (base64): ...",
// "manifest signature invalid".
Result<void> checkManifestSignature(std::string_view manifestBytes, std::string_view sigB64,
                                    std::string_view pubKeyText);

// checkManifestSignature, and only then the manifest decoded. Its errors, then
// "manifest parse: ...".
Result<Manifest> authenticateManifest(std::string_view manifestBytes, std::string_view sigB64,
                                      std::string_view pubKeyText);

}  // namespace vesk
