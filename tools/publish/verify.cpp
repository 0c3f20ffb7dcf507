#include "publish/verify.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/bytes.h"
#include "common/chunk_layout.h"
#include "common/path.h"
#include "common/sha256.h"
#include "net/inflater.h"
#include "publish/chunk_store.h"
#include "publish/file_io.h"
#include "publish/progress.h"
#include "publish/release.h"
#include "release/authenticate.h"
#include "release/decode.h"

namespace vesk::publish {
namespace {

bool isHexDigest(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What reading a chunk found; a chunk is read once per file that uses it.
enum class ChunkState { kGood, kMissing, kUnreadable, kDamaged };

class ManifestCheck {
 public:
  ManifestCheck(FileSystem& fs, const std::string& root, const std::string& name,
                std::vector<std::string>& problems)
      : fs_(fs), root_(root), name_(name), problems_(problems) {}

  void checkFile(const FileEntry& f, Progress& progress) {
    Sha256 whole;
    std::int64_t size = 0;
    bool complete = true;
    for (const Chunk& c : f.chunks) {
      if (!isHexDigest(c.sha256)) {
        problem("file " + f.path + ": chunk name \"" + c.sha256 + "\" is not a lower-case SHA-256");
        complete = false;
        continue;
      }
      auto state = states_.find(c.sha256);
      if (state != states_.end() && state->second != ChunkState::kGood) {
        complete = false;
        continue;
      }
      std::int64_t got = 0;
      if (readChunk(c, whole, got) != ChunkState::kGood) {
        complete = false;
      } else if (got != c.size) {
        problem("file " + f.path + ": chunk " + c.sha256 + " has " + std::to_string(got) +
                " bytes, the manifest says " + std::to_string(c.size));
      }
      size += got;
      progress.add(static_cast<std::uint64_t>(got));
    }
    if (!complete) return;
    if (std::string digest = whole.finishHex(); digest != f.sha256) {
      problem("file " + f.path + ": its chunks make sha256 " + digest + ", the manifest says " +
              f.sha256);
    }
    if (size != f.size) {
      problem("file " + f.path + ": its chunks make " + std::to_string(size) +
              " bytes, the manifest says " + std::to_string(f.size));
    }
  }

  std::size_t chunkCount() const { return states_.size(); }

  // Checks each listed copy once: as the updater takes it, exactly compressed_size bytes of
  // one gzip stream with nothing after it, inflating to the chunk's own bytes.
  void checkCopies(const FileEntry& f) {
    for (const Chunk& c : f.chunks) {
      if (c.compressedSize <= 0 || !isHexDigest(c.sha256)) continue;
      if (!copiesChecked_.insert(c.sha256).second) continue;
      if (auto p = copyProblem(c)) problem(*p);
    }
  }

  std::size_t copyCount() const { return copiesChecked_.size(); }

 private:
  void problem(const std::string& text) { problems_.push_back(name_ + ": " + text); }

  // Streams the chunk into the file's digest and checks it against its name. Each chunk's
  // state is reported the first time it is read.
  ChunkState readChunk(const Chunk& c, Sha256& whole, std::int64_t& size) {
    const std::string path = chunkPath(root_, c.sha256);
    ChunkState state = ChunkState::kGood;
    std::string detail;
    auto file = fs_.openRead(path);
    if (!file) {
      state = isNotExist(file.error()) ? ChunkState::kMissing : ChunkState::kUnreadable;
      detail = file.error().message();
    } else {
      Sha256 own;
      std::vector<std::uint8_t> buf(1 << 16);
      for (;;) {
        auto n = (*file)->read(buf);
        if (!n) {
          state = ChunkState::kUnreadable;
          detail = n.error().message();
          break;
        }
        if (*n == 0) break;
        auto part = std::span<const std::uint8_t>(buf).first(*n);
        own.update(part);
        whole.update(part);
        size += static_cast<std::int64_t>(*n);
      }
      if (state == ChunkState::kGood) {
        if (std::string digest = own.finishHex(); digest != c.sha256) {
          state = ChunkState::kDamaged;
          detail = "its bytes hash to " + digest;
        }
      }
    }
    auto [it, first] = states_.emplace(c.sha256, state);
    if (first && state != ChunkState::kGood) {
      const char* what = state == ChunkState::kMissing   ? "missing"
                         : state == ChunkState::kDamaged ? "damaged"
                                                         : "unreadable";
      problem("chunk " + c.sha256 + " " + what + " (" + detail + ")");
    }
    return state;
  }

  std::optional<std::string> copyProblem(const Chunk& c) {
    const std::string path = copyPath(root_, c.sha256);
    const std::string what = "compressed copy of chunk " + c.sha256;
    auto file = fs_.openRead(path);
    if (!file) {
      return what + (isNotExist(file.error()) ? " missing (" : " unreadable (") +
             file.error().message() + ")";
    }
    Inflater inflater(Inflater::Format::kGzip, what);
    Sha256 digest;
    std::int64_t length = 0, inflated = 0;
    bool trailing = false;
    std::optional<std::string> bad;
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
      auto n = (*file)->read(buf);
      if (!n) return what + " unreadable (" + n.error().message() + ")";
      if (*n == 0) break;
      length += static_cast<std::int64_t>(*n);
      if (bad || trailing) continue;  // only the length is still of interest
      auto fed = inflater.feed(asText(std::span<const std::uint8_t>(buf).first(*n)),
                               [&](std::string_view out) -> Result<void> {
                                 inflated += static_cast<std::int64_t>(out.size());
                                 // A copy that inflates without end is cut off here.
                                 if (inflated > c.size) return fail("too long");
                                 digest.update(asBytes(out));
                                 return {};
                               });
      if (!fed) {
        bad = inflated > c.size
                  ? what + " inflates to more than the chunk's " + std::to_string(c.size) + " bytes"
                  : fed.error().message();
      } else if (inflater.unusedInput() > 0) {
        trailing = true;
      }
    }
    (void)(*file)->close();
    if (length != c.compressedSize) {
      return what + " has " + std::to_string(length) + " bytes, the manifest says " +
             std::to_string(c.compressedSize);
    }
    if (bad) return bad;
    if (trailing) return what + " has bytes after the end of its gzip stream";
    if (!inflater.finished()) return what + " ends inside its gzip stream";
    if (std::string d = digest.finishHex(); inflated != c.size || d != c.sha256) {
      return what + " inflates to " + std::to_string(inflated) + " bytes that hash to " + d +
             ", not to the chunk";
    }
    return std::nullopt;
  }

  FileSystem& fs_;
  const std::string& root_;
  const std::string& name_;
  std::vector<std::string>& problems_;
  std::map<std::string, ChunkState> states_;
  std::set<std::string> copiesChecked_;
};

// The manifests to check: the one asked for, or those the updater may fetch (the index's
// latest and the fallback manifest.json).
std::vector<std::string> manifestBases(FileSystem& fs, const VerifyOptions& o,
                                       std::vector<std::string>& problems) {
  if (o.version) {
    if (auto r = checkVersion(*o.version); !r) {
      problems.push_back(r.error().message());
      return {};
    }
    return {"manifest-" + *o.version};
  }
  std::vector<std::string> bases;
  const std::string indexPath = joinPath({o.root, "index.json"});
  auto hasIndex = pathExists(fs, indexPath);
  if (hasIndex && *hasIndex) {
    auto text = readWholeFile(fs, indexPath);
    auto index = text ? decodeIndex(*text) : Result<IndexFile>(fail(std::move(text.error())));
    if (!index) {
      problems.push_back("index.json: " + index.error().message());
    } else if (index->latest.empty()) {
      problems.push_back("index.json: names no release");
    } else if (auto r = checkVersion(index->latest); !r) {
      problems.push_back("index.json: latest " + r.error().message());
    } else {
      bases.push_back("manifest-" + index->latest);
    }
  } else if (!hasIndex) {
    problems.push_back(hasIndex.error().message());
  }
  auto hasFallback = pathExists(fs, joinPath({o.root, "manifest.json"}));
  if (hasFallback && *hasFallback) bases.push_back("manifest");
  if (bases.empty() && problems.empty()) {
    problems.push_back("nothing to verify: no index.json and no manifest.json in " + o.root);
  }
  return bases;
}

void checkManifest(FileSystem& fs, Clock& clock, const VerifyOptions& o, const std::string& base,
                   VerifyReport& report, std::ostream* progressOut) {
  const std::string name = base + ".json";
  auto json = readWholeFile(fs, joinPath({o.root, name}));
  auto sig = readWholeFile(fs, joinPath({o.root, base + ".sig"}));
  if (!json) {
    report.problems.push_back(name + ": " + json.error().message());
    return;
  }
  bool signatureOk = false;
  if (!sig) {
    report.problems.push_back(name + ": " + sig.error().message());
  } else if (auto checked = checkManifestSignature(*json, *sig, o.pubKey); !checked) {
    report.problems.push_back(name + ": " + checked.error().message());
  } else {
    signatureOk = true;
  }
  // A bad signature is one problem; the chunks are still worth checking.
  Result<Manifest> manifest = decodeManifest(*json);
  if (!manifest) {
    report.problems.push_back(name + ": manifest parse: " + manifest.error().message());
    return;
  }

  // manifest-V.json must describe release V; the fallback may be any release.
  if (base != "manifest" && "manifest-" + manifest->version != base) {
    report.problems.push_back(name + ": holds version \"" + manifest->version + "\"");
  }
  // The updater a release carries is checked as a file is, under the name "self <path>".
  std::vector<FileEntry> files = manifest->files;
  if (manifest->self && !manifest->self->chunks.empty()) {
    const SelfInfo& self = *manifest->self;
    files.push_back(FileEntry{"self " + self.path, self.size, self.sha256, self.chunks, ""});
  }
  std::uint64_t total = 0;
  for (const auto& f : files) {
    for (const auto& c : f.chunks)
      total += static_cast<std::uint64_t>(std::max<std::int64_t>(c.size, 0));
  }
  Progress progress(progressOut, clock, total);
  ManifestCheck check(fs, o.root, name, report.problems);
  for (const auto& f : files) check.checkFile(f, progress);
  progress.finish();
  // The decoder keeps no copy lengths under an encoding it does not know, so such copies
  // cannot be checked; updaters fetch the raw chunks instead, which are checked above.
  if (manifest->compression && manifest->compression->encoding != kGzipEncoding) {
    report.problems.push_back(name + ": compression encoding \"" + manifest->compression->encoding +
                              "\" is not " + std::string(kGzipEncoding) +
                              ", the one updaters read");
  }
  for (const auto& f : files) check.checkCopies(f);
  report.checked.push_back(
      name + ": signature " + (signatureOk ? "good" : "BAD") + ", " +
      std::to_string(manifest->files.size()) + " files, " + std::to_string(check.chunkCount()) +
      " chunks" +
      (check.copyCount() > 0 ? ", " + std::to_string(check.copyCount()) + " gzip copies" : ""));
}

}  // namespace

Result<VerifyReport> verifyRoot(FileSystem& fs, Clock& clock, const VerifyOptions& o,
                                std::ostream* progressOut) {
  if (auto key = parseEd25519PubRaw(o.pubKey); !key) {
    return fail(Error::wrap("pubkey", std::move(key.error())));
  }
  VerifyReport report;
  for (const auto& base : manifestBases(fs, o, report.problems)) {
    checkManifest(fs, clock, o, base, report, progressOut);
  }
  return report;
}

}  // namespace vesk::publish
