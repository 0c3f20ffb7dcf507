#include "release/discovery.h"

#include "net/http_get.h"
#include "release/decode.h"

namespace vesk {
namespace {

// The manifest at url, asked for on the held copy's validators when there is one.
Result<DiscoveredManifest> fetchManifest(HttpClient& client, const std::string& url,
                                         const std::string& name, const DocumentLimits& limits,
                                         const HeldManifestLookup& heldCopy) {
  std::optional<HeldManifest> held = heldCopy ? heldCopy(url) : std::nullopt;
  auto got =
      httpGetIfChanged(client, url, limits.manifest, held ? held->validators : HttpValidators{});
  if (!got) return fail(std::move(got.error()));
  DiscoveredManifest found;
  found.manifestName = name;
  found.manifestURL = url;
  if (got->notModified) {
    found.manifestBytes = std::move(held->bytes);
    found.held = true;
  } else {
    found.manifestBytes = std::move(got->body);
    found.validators = std::move(got->validators);
  }
  return found;
}

// The signature of found, fetched from sigURL.
Result<DiscoveredManifest> withSignature(HttpClient& client, DiscoveredManifest found,
                                         const std::string& sigURL, const DocumentLimits& limits) {
  auto sig = httpGetBytes(client, sigURL, limits.signature);
  if (!sig) return fail(std::move(sig.error()));
  found.sigB64 = std::move(*sig);
  return found;
}

}  // namespace

Result<DiscoveredManifest> fetchVersionedManifest(HttpClient& client, std::string_view baseURL,
                                                  const DocumentLimits& limits,
                                                  const HeldManifestLookup& heldCopy) {
  const std::string base(baseURL);
  auto index = httpGetBytes(client, base + "/index.json", limits.index);
  if (index) {
    // An index that does not decode, or names no release, sends us to the fallback
    // without an error of its own.
    auto decoded = decodeIndex(*index);
    if (decoded && !decoded->latest.empty()) {
      const std::string stem = "manifest-" + decoded->latest;
      auto manifest =
          fetchManifest(client, base + "/" + stem + ".json", stem + ".json", limits, heldCopy);
      if (!manifest) return fail(std::move(manifest.error()));
      return withSignature(client, std::move(*manifest), base + "/" + stem + ".sig", limits);
    }
  }

  auto fallback = fetchManifest(client, base + "/manifest.json", "manifest.json", limits, heldCopy);
  if (!fallback) {
    if (!index) {
      return fail("get index.json failed: " + index.error().message() +
                  "; fallback manifest.json failed: " + fallback.error().message());
    }
    return fail(std::move(fallback.error()));
  }
  return withSignature(client, std::move(*fallback), base + "/manifest.sig", limits);
}

Result<void> refetchManifest(HttpClient& client, DiscoveredManifest& found,
                             const DocumentLimits& limits) {
  std::string().swap(found.manifestBytes);  // not held twice while the new bytes come
  auto again = fetchManifest(client, found.manifestURL, found.manifestName, limits, nullptr);
  if (!again) return fail(std::move(again.error()));
  found.manifestBytes = std::move(again->manifestBytes);
  found.validators = std::move(again->validators);
  found.held = false;
  return {};
}

}  // namespace vesk
