// The records of the update server's documents: the release index and the manifest.
// Plain values; decode.h fills them from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct ReleaseItem {
  std::string version;    // "version"
  std::string manifest;   // "manifest"
  std::string createdAt;  // "created_at"
};

// The release index, /index.json.
struct IndexFile {
  std::string latest;                 // "latest": names manifest-<latest>.json; empty = none
  std::vector<ReleaseItem> releases;  // "releases"
};

struct Chunk {
  std::string sha256;     // "sha256": the chunk hash
  std::int64_t size = 0;  // "size"
  // "compressed_size": the length of the chunk's compressed copy on the server, in the
  // manifest's compression encoding; 0 (or absent) when it has none.
  std::int64_t compressedSize = 0;
};

struct FileEntry {
  std::string path;           // "path": relative, "/" between parts
  std::int64_t size = 0;      // "size"
  std::string sha256;         // "sha256": hex digest of the whole file
  std::vector<Chunk> chunks;  // "chunks": concatenated in order they make the file
  std::string mode;           // "mode"
};

// The updater's own file in the manifest.
struct SelfInfo {
  std::string version;    // "version"
  std::string path;       // "path"
  std::string sha256;     // "sha256"
  std::int64_t size = 0;  // "size"
};

// How the publisher cut the files into chunks ("chunking", optional): the chunker's name
// and its sizes in bytes. Updaters that know the chunker cut installed files the same way
// to find chunks they already hold; others ignore it.
struct ChunkingInfo {
  std::string algorithm;  // "algorithm"
  std::int64_t min = 0;   // "min"
  std::int64_t avg = 0;   // "avg"
  std::int64_t max = 0;   // "max"
  bool operator==(const ChunkingInfo&) const = default;
};

// How the compressed copies of chunks are encoded ("compression", optional). A copy lies
// beside its chunk on the server under the encoding's suffix ("gzip": "<hash>.gz"). An
// updater that does not know the encoding fetches the raw chunks, as one that predates
// this member does.
struct CompressionInfo {
  std::string encoding;  // "encoding"
  bool operator==(const CompressionInfo&) const = default;
};

// The one encoding of compressed copies that this system writes and reads.
inline constexpr std::string_view kGzipEncoding = "gzip";

struct Manifest {
  std::string appId;                     // "app_id"
  std::string version;                   // "version"
  std::string createdAt;                 // "created_at"
  std::vector<FileEntry> files;          // "files"
  std::optional<SelfInfo> self;          // "self"
  std::optional<ChunkingInfo> chunking;  // "chunking"
  std::optional<CompressionInfo> compression;  // "compression"
};

}  // namespace vesk
