#include "release/discovery.h"

#include "net/http_get.h"
#include "release/decode.h"

namespace vesk {
namespace {

// The manifest and signature named by a release, or the fallback pair.
Result<DiscoveredManifest> fetchPair(HttpClient& client, const std::string& base,
                                     const DocumentLimits& limits, const std::string& manifestName,
                                     const std::string& sigName) {
  auto manifest = httpGetBytes(client, base + "/" + manifestName, limits.manifest);
  if (!manifest) return fail(std::move(manifest.error()));
  auto sig = httpGetBytes(client, base + "/" + sigName, limits.signature);
  if (!sig) return fail(std::move(sig.error()));
  return DiscoveredManifest{std::move(*manifest), std::move(*sig), manifestName};
}

}  // namespace

Result<DiscoveredManifest> fetchVersionedManifest(HttpClient& client, std::string_view baseURL,
                                                  const DocumentLimits& limits) {
  const std::string base(baseURL);
  auto index = httpGetBytes(client, base + "/index.json", limits.index);
  if (index) {
    // An index that does not decode, or names no release, sends us to the fallback
    // without an error of its own.
    auto decoded = decodeIndex(*index);
    if (decoded && !decoded->latest.empty()) {
      const std::string stem = "manifest-" + decoded->latest;
      return fetchPair(client, base, limits, stem + ".json", stem + ".sig");
    }
  }

  auto fallback = httpGetBytes(client, base + "/manifest.json", limits.manifest);
  if (!fallback) {
    if (!index) {
      return fail("get index.json failed: " + index.error().message() +
                  "; fallback manifest.json failed: " + fallback.error().message());
    }
    return fail(std::move(fallback.error()));
  }
  auto sig = httpGetBytes(client, base + "/manifest.sig", limits.signature);
  if (!sig) return fail(std::move(sig.error()));
  return DiscoveredManifest{std::move(*fallback), std::move(*sig), "manifest.json"};
}

}  // namespace vesk
