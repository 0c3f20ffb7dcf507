// The records of the update server's documents: the release index and the manifest.
// Plain values; decode.h fills them from JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// The text of a digest member of the manifest. Any text, as the document has it, but held in
// place up to 64 characters, the length of a SHA-256 digest in hex: a manifest lists a digest
// for every file and chunk, a million of them for a large game, and a std::string would add
// a heap block to each. Reads as a string: it converts to std::string_view (a view of its
// own characters) and to std::string, and compares and concatenates with both.
class DigestText {
 public:
  static constexpr std::size_t kInPlace = 64;

  DigestText() noexcept : place_{} {}
  DigestText(std::string_view s) { init(s); }
  DigestText(const std::string& s) { init(s); }
  DigestText(const char* s) { init(s); }
  DigestText(const DigestText& o) { init(o.view()); }
  DigestText(DigestText&& o) noexcept { take(o); }
  DigestText& operator=(const DigestText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  DigestText& operator=(DigestText&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~DigestText() { release(); }

  void assign(std::string_view s) {
    if (s.size() <= kInPlace && !onHeap()) {
      if (!s.empty()) std::memmove(place_, s.data(), s.size());
      size_ = s.size();
      return;
    }
    DigestText copy(s);
    *this = std::move(copy);
  }

  const char* data() const { return onHeap() ? heap_ : place_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }
  std::string substr(std::size_t pos, std::size_t n = std::string::npos) const {
    return std::string(view().substr(pos, n));
  }

  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }

  friend bool operator==(const DigestText& a, const DigestText& b) { return a.view() == b.view(); }
  friend bool operator==(const DigestText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const DigestText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const DigestText& a, const char* b) { return a.view() == b; }
  friend std::string operator+(std::string a, const DigestText& b) { return a.append(b.view()); }
  friend std::string operator+(const DigestText& a, std::string_view b) {
    return a.str().append(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const DigestText& d) {
    return out << d.view();
  }

 private:
  bool onHeap() const { return size_ > kInPlace; }
  void init(std::string_view s) {
    size_ = s.size();
    if (onHeap()) heap_ = new char[s.size()];
    if (!s.empty()) std::memcpy(const_cast<char*>(data()), s.data(), s.size());
  }
  void take(DigestText& o) noexcept {
    size_ = o.size_;
    if (o.onHeap()) {
      heap_ = std::exchange(o.heap_, nullptr);
    } else {
      std::memcpy(place_, o.place_, o.size_);
    }
    o.size_ = 0;
  }
  void release() noexcept {
    if (onHeap()) delete[] heap_;
    size_ = 0;
  }

  union {
    char place_[kInPlace];
    char* heap_;
  };
  std::size_t size_ = 0;
};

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
  DigestText sha256;      // "sha256": the chunk hash
  std::int64_t size = 0;  // "size"
  // "compressed_size": the length of the chunk's compressed copy on the server, in the
  // manifest's compression encoding; 0 (or absent) when it has none.
  std::int64_t compressedSize = 0;
  bool operator==(const Chunk&) const = default;
};

struct FileEntry {
  std::string path;           // "path": relative, "/" between parts
  std::int64_t size = 0;      // "size"
  DigestText sha256;          // "sha256": hex digest of the whole file
  std::vector<Chunk> chunks;  // "chunks": concatenated in order they make the file
  std::string mode;           // "mode"

  // Where each chunk starts in the file, for the chunks of known place and size: those before
  // the first chunk of unknown size (0 or less) and before a start that would lie past
  // 2^64 - 1. One start a chunk when every chunk's place is known.
  std::vector<std::uint64_t> chunkStarts() const {
    std::vector<std::uint64_t> out;
    out.reserve(chunks.size());
    std::uint64_t at = 0;
    for (const Chunk& c : chunks) {
      if (c.size <= 0) break;
      out.push_back(at);
      const auto bytes = static_cast<std::uint64_t>(c.size);
      if (bytes > std::numeric_limits<std::uint64_t>::max() - at) break;
      at += bytes;
    }
    return out;
  }
};

// The updater's own file in the manifest. With chunks, the manifest carries a new updater:
// a run whose executable has another digest builds it from them and replaces itself.
// Without, the entry only names which file of the list is the updater.
struct SelfInfo {
  std::string version;        // "version"
  std::string path;           // "path": selects the updater's entry, never where to write
  std::string sha256;         // "sha256"
  std::int64_t size = 0;      // "size"
  std::vector<Chunk> chunks{};  // "chunks", as a file's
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
  std::string appId;                           // "app_id"
  std::string version;                         // "version"
  std::string createdAt;                       // "created_at"
  std::vector<FileEntry> files;                // "files"
  std::optional<SelfInfo> self;                // "self"
  std::optional<ChunkingInfo> chunking;        // "chunking"
  std::optional<CompressionInfo> compression;  // "compression"
};

}  // namespace vesk
