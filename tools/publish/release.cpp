#include "publish/release.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include "common/base64.h"
#include "common/path.h"
#include "common/rfc3339.h"
#include "common/sha256.h"
#include "common/text.h"
#include "publish/chunk_store.h"
#include "publish/documents.h"
#include "publish/file_io.h"
#include "publish/gzip_copy.h"
#include "publish/json_writer.h"
#include "publish/progress.h"
#include "publish/signing_key.h"
#include "publish/source_tree.h"
#include "release/chunking_info.h"
#include "release/decode.h"

namespace vesk::publish {
namespace {

Result<SigningKey> loadKey(FileSystem& fs, const std::string& path) {
  auto pem = readWholeFile(fs, path);
  if (!pem) return fail(std::move(pem.error()));
  auto key = SigningKey::fromPem(*pem);
  if (!key) return fail(Error::wrap("key " + path, std::move(key.error())));
  return key;
}

// The index the release is added to: the existing one, or a new one. An index that
// cannot be read is an error rather than something to replace, since that would drop
// the releases it lists.
Result<IndexFile> loadIndex(FileSystem& fs, const std::string& path) {
  auto exists = pathExists(fs, path);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return IndexFile{};
  auto text = readWholeFile(fs, path);
  if (!text) return fail(std::move(text.error()));
  auto index = decodeIndex(*text);
  if (!index) return fail(Error::wrap(path, std::move(index.error())));
  return index;
}

// ROOT inside SRC_DIR would publish the release root as part of the game.
Result<void> checkRootOutsideSource(const std::string& src, const std::string& root) {
  std::error_code ec;
  auto s = std::filesystem::weakly_canonical(src, ec);
  auto r = ec ? std::filesystem::path() : std::filesystem::weakly_canonical(root, ec);
  if (ec) return fail("resolve " + root + ": " + ec.message());
  auto rel = r.lexically_relative(s);
  if (!rel.empty() && *rel.begin() != "..") {
    return fail("release root " + root + " lies inside the source folder " + src);
  }
  return {};
}

struct Publisher {
  FileSystem& fs;
  ChunkStore& store;
  Progress& progress;
  ReleaseSummary& summary;
  std::unordered_set<std::string> seen;

  Result<FileEntry> addFile(const SourceFile& src, const ChunkSizes& sizes) {
    FileEntry entry;
    entry.path = src.path;
    auto file = fs.openRead(src.nativePath);
    if (!file) return fail(std::move(file.error()));
    Sha256 whole;
    auto r = chunkFile(**file, sizes, [&](std::span<const std::uint8_t> bytes) -> Result<void> {
      whole.update(bytes);
      Sha256 h;
      h.update(bytes);
      std::string hash = h.finishHex();
      auto wrote = store.add(hash, bytes);
      if (!wrote) return fail(std::move(wrote.error()));
      if (seen.insert(hash).second) ++summary.chunks;
      if (*wrote) {
        ++summary.newChunks;
        summary.newBytes += bytes.size();
      }
      entry.size += static_cast<std::int64_t>(bytes.size());
      entry.chunks.push_back({hash, static_cast<std::int64_t>(bytes.size())});
      progress.add(bytes.size());
      return {};
    });
    if (!r) return fail(std::move(r.error()));
    if (auto c = (*file)->close(); !c) return fail(std::move(c.error()));
    entry.sha256 = whole.finishHex();
    summary.bytes += static_cast<std::uint64_t>(entry.size);
    return entry;
  }
};

// The path an updater's entry goes by in the game folder: the executable's own file name
// unless updaterPath names another.
std::string updaterPathOf(const ReleaseOptions& o) {
  if (o.updaterPath) return *o.updaterPath;
  return std::filesystem::path(*o.updaterExe).filename().generic_string();
}

Result<void> checkUpdaterOptions(const ReleaseOptions& o) {
  if (o.selfPath) return fail("--self and --updater both describe the updater; give one");
  // Updaters check that the new executable reports this version before they install it.
  if (o.updaterVersion.empty()) return fail("--updater needs --updater-version");
  if (!isValidUtf8(o.updaterVersion)) return fail("updater version is not UTF-8");
  const std::string path = updaterPathOf(o);
  if (path.empty()) return fail("updater path must not be empty");
  if (auto r = checkManifestPath(path); !r) return fail(Error::wrap("updater path", std::move(r.error())));
  if (path.starts_with('/') || std::filesystem::path(path).has_root_name() ||
      std::ranges::any_of(std::filesystem::path(path), [](const auto& part) { return part == ".."; })) {
    return fail("updater path " + path + " is not a path inside the game folder");
  }
  return {};
}

Result<void> checkOptions(const ReleaseOptions& o) {
  if (auto r = checkVersion(o.version); !r) return fail(std::move(r.error()));
  if (o.createdAt) {
    if (auto r = checkTimestamp(*o.createdAt); !r) return fail(std::move(r.error()));
  }
  if (!isValidUtf8(o.appId)) return fail("app id is not UTF-8");
  if (!isValidUtf8(o.selfVersion)) return fail("self version is not UTF-8");
  if (o.updaterExe) {
    if (auto r = checkUpdaterOptions(o); !r) return fail(std::move(r.error()));
  } else if (o.updaterPath || !o.updaterVersion.empty()) {
    return fail("--updater-path and --updater-version describe --updater, which is not given");
  }
  if (auto r = validateChunkSizes(o.chunkSizes); !r) return fail(std::move(r.error()));
  if (o.compressLevel &&
      (*o.compressLevel < kMinCompressLevel || *o.compressLevel > kMaxCompressLevel)) {
    return fail("compress level " + std::to_string(*o.compressLevel) + " is not between " +
                std::to_string(kMinCompressLevel) + " and " + std::to_string(kMaxCompressLevel));
  }
  return checkRootOutsideSource(o.sourceDir, o.root);
}

Result<void> writeSigned(FileSystem& fs, const std::string& root, const std::string& base,
                         const std::string& json, const std::string& sigText) {
  // The signature first: a manifest on the server always has its signature beside it.
  if (auto r = writeFileAtomic(fs, joinPath({root, base + ".sig"}), sigText); !r)
    return fail(std::move(r.error()));
  return writeFileAtomic(fs, joinPath({root, base + ".json"}), json);
}

}  // namespace

Result<void> checkVersion(std::string_view v) {
  auto bad = [&](std::string_view why) {
    std::string shown;
    appendJsonString(shown, v);
    return fail("version " + shown + " " + std::string(why));
  };
  if (v.empty()) return fail("version must not be empty");
  if (!isValidUtf8(v)) return bad("is not UTF-8");
  if (v.find("..") != std::string_view::npos) return bad("must not contain \"..\"");
  for (char ch : v) {
    if (isControlChar(ch)) return bad("must not contain control characters");
    if (ch == '/' || ch == '\\') return bad("must not contain \"/\" or \"\\\"");
    if (ch == ' ' || ch == '#' || ch == '?' || ch == '%') {
      return bad("must not contain \" \", \"#\", \"?\" or \"%\" (it becomes part of a URL)");
    }
  }
  return {};
}

Result<void> checkTimestamp(std::string_view t) {
  // Updaters compare the releases' times to refuse an older one: a time they cannot read
  // would be refused by every updater that has already applied a release.
  if (!parseRfc3339(t)) return fail("created-at is not an RFC 3339 date-time: " + std::string(t));
  return {};
}

std::string formatTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Result<ReleaseSummary> publishRelease(FileSystem& fs, Clock& clock, const ReleaseOptions& o,
                                      std::ostream* progressOut) {
  if (auto r = checkOptions(o); !r) return fail(std::move(r.error()));
  const std::string base = "manifest-" + o.version;
  const std::string manifestPath = joinPath({o.root, base + ".json"});
  const std::string indexPath = joinPath({o.root, "index.json"});

  auto exists = pathExists(fs, manifestPath);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) {
    return fail("release " + o.version + " already exists: " + manifestPath +
                " (a published release is never replaced)");
  }
  auto key = loadKey(fs, o.keyPath);
  if (!key) return fail(std::move(key.error()));
  auto index = loadIndex(fs, indexPath);
  if (!index) return fail(std::move(index.error()));
  auto tree = listSourceTree(o.sourceDir);
  if (!tree) return fail(std::move(tree.error()));
  if (auto r = ensureDir(fs, joinPath({o.root, "chunks"})); !r) return fail(std::move(r.error()));

  ReleaseSummary summary;
  summary.manifestName = base + ".json";
  summary.skipped = tree->skipped;
  // The total is for the progress line only; a look-up per file is a cost worth sparing
  // when nothing is shown.
  std::uint64_t total = 0;
  if (progressOut != nullptr) {
    for (const auto& f : tree->files) {
      if (auto st = fs.stat(f.nativePath)) total += st->size;
    }
  }
  Progress progress(progressOut, clock, total);
  auto store = ChunkStore::open(fs, o.root, {o.compressLevel, o.workers, o.flushFileSystem});
  if (!store) return fail(std::move(store.error()));
  Publisher pub{fs, **store, progress, summary, {}};

  Manifest m;
  m.appId = o.appId;
  m.version = o.version;
  m.createdAt = o.createdAt ? *o.createdAt : formatTimestamp(clock.now());
  // Lets updaters cut installed files as these were cut and reuse the chunks they hold.
  m.chunking = chunkingInfo(o.chunkSizes);
  for (const auto& f : tree->files) {
    auto entry = pub.addFile(f, o.chunkSizes);
    if (!entry) return fail(std::move(entry.error()));
    m.files.push_back(std::move(*entry));
  }
  // Cut and stored as a game file is, so its chunks are on the disk with the others.
  if (o.updaterExe) {
    auto entry = pub.addFile(SourceFile{updaterPathOf(o), *o.updaterExe}, o.chunkSizes);
    if (!entry) return fail(Error::wrap("updater " + *o.updaterExe, std::move(entry.error())));
    m.self = SelfInfo{o.updaterVersion, entry->path, entry->sha256, entry->size,
                      std::move(entry->chunks)};
  }
  progress.finish();
  summary.files = m.files.size();
  // Every chunk and copy is named and on the disk before any manifest names it.
  if (auto r = (*store)->commit(); !r) return fail(std::move(r.error()));
  std::unordered_set<std::string> copied;
  auto nameCopies = [&](std::vector<Chunk>& chunks) {
    for (auto& c : chunks) {
      c.compressedSize = (*store)->copySize(c.sha256);
      if (c.compressedSize > 0 && copied.insert(c.sha256).second) {
        summary.copyBytes += static_cast<std::uint64_t>(c.compressedSize);
      }
    }
  };
  for (auto& f : m.files) nameCopies(f.chunks);
  if (m.self) nameCopies(m.self->chunks);
  summary.copies = copied.size();
  // Named only when a chunk has a copy: with none, the manifest is what a publisher without
  // copies writes, and its readers need no word on an encoding.
  if (!copied.empty()) m.compression = CompressionInfo{std::string(kGzipEncoding)};

  if (o.selfPath) {
    auto it = std::ranges::find(m.files, *o.selfPath, &FileEntry::path);
    if (it == m.files.end()) return fail("self: no file " + *o.selfPath + " in " + o.sourceDir);
    m.self = SelfInfo{o.selfVersion, it->path, it->sha256, it->size};
  }

  const std::string json = manifestJson(m);
  auto sig = key->sign(json);
  if (!sig) return fail(std::move(sig.error()));
  const std::string sigText = base64Encode(*sig) + "\n";
  if (auto r = writeSigned(fs, o.root, base, json, sigText); !r) return fail(std::move(r.error()));
  if (o.fallback) {
    if (auto r = writeSigned(fs, o.root, "manifest", json, sigText); !r) {
      return fail(std::move(r.error()));
    }
  }

  std::erase_if(index->releases, [&](const ReleaseItem& r) { return r.version == o.version; });
  index->releases.push_back({o.version, summary.manifestName, m.createdAt});
  index->latest = o.version;
  if (auto r = writeFileAtomic(fs, indexPath, indexJson(*index)); !r) {
    return fail(std::move(r.error()));
  }
  return summary;
}

}  // namespace vesk::publish
