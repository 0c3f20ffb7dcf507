// Where a chunk lies below a folder of chunks (the updater's cache, the server's "chunks/"):
// in a fan-out folder named by the first two characters of its hash, so that no folder holds
// more than a small share of a release's chunks. The publisher writes this layout, the server
// serves it, and the updater reads and caches it.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The fan-out folder's name: the hash's first two characters (all of a shorter hash).
inline std::string_view chunkFanOut(std::string_view hash) { return hash.substr(0, 2); }

// "<fan-out>/<hash>", the chunk's place below a folder of chunks, with "/" between.
inline std::string chunkRelativePath(std::string_view hash) {
  std::string out(chunkFanOut(hash));
  out += '/';
  out += hash;
  return out;
}

// A chunk's gzip copy on the server lies beside it, named "<hash>.gz".
inline constexpr std::string_view kGzipCopySuffix = ".gz";

}  // namespace vesk
