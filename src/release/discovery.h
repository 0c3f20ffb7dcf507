// Release discovery: which manifest the update server offers now, fetched together with
// its detached signature. The release index names the latest release; when it cannot be
// had or names none, the fixed fallback manifest is taken instead. A manifest the caller
// still holds from an earlier run is asked for conditionally, and not downloaded again
// while the server says it has not changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/http_client.h"

namespace vesk {

struct DiscoveredManifest {
  std::string manifestBytes;  // exactly as received (after transfer decoding)
  std::string sigB64;         // the signature file's text, untrimmed
  std::string manifestName;   // "manifest-<latest>.json", or "manifest.json" for the fallback
  std::string manifestURL;    // where the manifest was asked for
  // What the server gave with the manifest's bytes (its 200); empty when they are held.
  HttpValidators validators;
  // The bytes are the held copy's: the server answered 304 Not Modified.
  bool held = false;
};

// A copy of a manifest from an earlier run: its bytes and the validators the server sent
// with them. Not trusted any more than a download: it is authenticated as one is.
struct HeldManifest {
  HttpValidators validators;
  std::string bytes;
};

// The copy the caller holds of the manifest at url, whole; none when it holds none for
// exactly that URL (then the manifest is asked for without conditions).
using HeldManifestLookup = std::function<std::optional<HeldManifest>(std::string_view url)>;

// The most each release document may hold once decoded. A body that passes its limit fails
// its GET ("GET <url>: body larger than <limit> limit") as soon as it does, so an endless or
// gzip-bombed document never costs more memory than this. The defaults leave ample room
// above real documents: a signature is 88 characters, an index lists releases, and a
// manifest as vesk-publish writes it takes about 210 bytes a chunk, so 256 MiB holds some
// 1.3 million chunks, some 160 GB of game at the publisher's chunk size (128 KiB).
struct DocumentLimits {
  std::uint64_t index = std::uint64_t{16} << 20;
  std::uint64_t manifest = std::uint64_t{256} << 20;
  std::uint64_t signature = std::uint64_t{64} << 10;
};

// Asks baseURL for the current release, one request at a time. The release documents lie
// at baseURL followed directly by "/<name>" (a base URL ending in "/" gives "//"). An
// index past its limit counts as an index that cannot be had: the fallback is tried.
// Where heldCopy has a copy of the manifest about to be fetched, the request carries that
// copy's validators, and a 304 answer takes its bytes; the requests, their order and the
// errors are the same either way.
Result<DiscoveredManifest> fetchVersionedManifest(HttpClient& client, std::string_view baseURL,
                                                  const DocumentLimits& limits = {},
                                                  const HeldManifestLookup& heldCopy = nullptr);

// Fetches found's manifest again, whole and without conditions, for when the held copy it
// came with does not authenticate. found's bytes and validators are replaced; its signature
// and name stay, so the new bytes are checked against the signature already fetched.
Result<void> refetchManifest(HttpClient& client, DiscoveredManifest& found,
                             const DocumentLimits& limits = {});

}  // namespace vesk
