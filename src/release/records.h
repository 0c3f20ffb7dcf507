// The records of the update server's documents: the release index and the manifest.
// Plain values; decode.h fills them from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct ReleaseItem {
  std::string Version;    // "version"
  std::string Manifest;   // "manifest"
  std::string CreatedAt;  // "created_at"
};

// The release index, /index.json.
struct IndexFile {
  std::string Latest;                 // "latest": names manifest-<Latest>.json; empty = none
  std::vector<ReleaseItem> Releases;  // "releases"
};

struct Chunk {
  std::string SHA256;     // "sha256": the chunk hash
  std::int64_t Size = 0;  // "size"
};

struct FileEntry {
  std::string Path;           // "path": relative, "/" between parts
  std::int64_t Size = 0;      // "size"
  std::string SHA256;         // "sha256": hex digest of the whole file
  std::vector<Chunk> Chunks;  // "chunks": concatenated in order they make the file
  std::string Mode;           // "mode"
};

// The updater's own file in the manifest.
struct SelfInfo {
  std::string Version;    // "version"
  std::string Path;       // "path"
  std::string SHA256;     // "sha256"
  std::int64_t Size = 0;  // "size"
};

// How the publisher cut the files into chunks ("chunking", optional): the chunker's name
// and its sizes in bytes. Updaters that know the chunker cut installed files the same way
// to find chunks they already hold; others ignore it.
struct ChunkingInfo {
  std::string Algorithm;  // "algorithm"
  std::int64_t Min = 0;   // "min"
  std::int64_t Avg = 0;   // "avg"
  std::int64_t Max = 0;   // "max"
  bool operator==(const ChunkingInfo&) const = default;
};

struct Manifest {
  std::string AppID;                     // "app_id"
  std::string Version;                   // "version"
  std::string CreatedAt;                 // "created_at"
  std::vector<FileEntry> Files;          // "files"
  std::optional<SelfInfo> Self;          // "self"
  std::optional<ChunkingInfo> Chunking;  // "chunking"
};

}  // namespace vesk
