// Release discovery: which manifest the update server offers now, fetched together with
// its detached signature. The release index names the latest release; when it cannot be
// had or names none, the fixed fallback manifest is taken instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/http_client.h"

namespace vesk {

struct DiscoveredManifest {
  std::string manifestBytes;  // exactly as received (after transfer decoding)
  std::string sigB64;         // the signature file's text, untrimmed
  std::string manifestName;   // "manifest-<latest>.json", or "manifest.json" for the fallback
};

// The most each release document may hold once decoded. A body that passes its limit fails
// its GET ("GET <url>: body larger than <limit> limit") as soon as it does, so an endless or
// gzip-bombed document never costs more memory than this. The defaults leave ample room
// above real documents: a signature is 88 characters, an index lists releases, and a
// manifest as vesk-publish writes it takes about 210 bytes a chunk, so 256 MiB holds some
// 1.3 million chunks, over a terabyte of game at the publisher's chunk size.
struct DocumentLimits {
  std::uint64_t index = std::uint64_t{16} << 20;
  std::uint64_t manifest = std::uint64_t{256} << 20;
  std::uint64_t signature = std::uint64_t{64} << 10;
};

// Asks baseURL for the current release, one request at a time. The release documents lie
// at baseURL followed directly by "/<name>" (a base URL ending in "/" gives "//"). An
// index past its limit counts as an index that cannot be had: the fallback is tried.
Result<DiscoveredManifest> fetchVersionedManifest(HttpClient& client, std::string_view baseURL,
                                                  const DocumentLimits& limits = {});

}  // namespace vesk
