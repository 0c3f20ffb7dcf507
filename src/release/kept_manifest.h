// The last authenticated manifest, kept in the working area so that the next run asks the
// server whether it has changed and, while it has not, takes the kept bytes instead of
// downloading them again. The copy is trusted no more than a download: every run
// authenticates it with the signature it fetches.
//
// Two files in one folder: the bytes, and a short record of where they came from (the URL,
// the ETag and Last-Modified the server gave them) with their size and SHA-256. Each is
// replaced atomically, the bytes first, so a record that does not describe the bytes beside
// it (a run ended between the two, two runs writing at once, a damaged disk) shows, and the
// copy is not used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/http_client.h"
#include "platform/file_system.h"
#include "release/discovery.h"

namespace vesk {

class KeptManifest {
 public:
  // Keeps its files in folder (made when the first copy is kept). A copy larger than
  // maxBytes is never read.
  KeptManifest(FileSystem& fs, std::string folder, std::uint64_t maxBytes);

  // The copy kept for exactly url, whole: none when the copy is of another URL, or when the
  // record or the bytes are missing, unreadable or do not agree (size, SHA-256).
  std::optional<HeldManifest> find(std::string_view url) const;

  // Replaces what is kept with bytes, fetched from url with these validators. Without a
  // validator a request can carry there is nothing for a later run to ask with: the kept
  // copy is dropped instead.
  Result<void> keep(std::string_view url, const HttpValidators& validators, std::string_view bytes);

  // Forgets the kept copy: its record goes, so find() has none. A copy that is not there
  // is no error.
  Result<void> drop();

 private:
  FileSystem& fs_;
  const std::string folder_;
  const std::string bytesPath_;
  const std::string recordPath_;
  const std::uint64_t maxBytes_;
};

}  // namespace vesk
