// The whole authentication step (key, signature text, Ed25519 check, then the manifest's
// decoding) with the tests' release key, tests/fixtures/release-key.pem.
//
// Input: the signature file's text, one NUL byte, then the manifest's bytes. An input
// without a NUL byte is all signature text, over an empty manifest. (A signature text with
// a NUL byte in it is thus never tried here; the base64 target covers such text.)
// Seeds hold manifests signed with that key, so mutations reach the decoder only through
// the seeds' valid signatures, and elsewhere exercise the signature's checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/authenticate.h"

namespace {

// The public half of tests/fixtures/release-key.pem.
constexpr std::string_view kTestKey = "6UKuTmE3a6uik93CGnC9X9kD8gYk3qq2K4xvDZkSYqg=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view sigText = input.substr(0, nul);
  const std::string_view manifest =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  auto result = vesk::authenticateManifest(manifest, sigText, kTestKey);
  if (!result) {
    const std::string_view message = result.error().message();
    // The built-in key is good, so no failure may blame it.
    if (message.starts_with("load pubkey")) __builtin_trap();
  }
  return 0;
}
