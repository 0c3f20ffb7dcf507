#include "publish/verify.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/bytes.h"
#include "common/chunk_layout.h"
#include "common/path.h"
#include "common/sha256.h"
#include "net/chunk_url.h"
#include "net/http_get.h"
#include "net/inflater.h"
#include "publish/chunk_store.h"
#include "publish/file_io.h"
#include "publish/progress.h"
#include "publish/release.h"
#include "release/authenticate.h"
#include "release/decode.h"
#include "release/discovery.h"
#include "transfer/chunk_cache.h"

namespace vesk::publish {
namespace {

bool isHexDigest(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Where the release lies: a folder, or a deployed site or mirror over HTTPS. Names are
// relative to its root, "/" between parts. A name that is not there fails with an error of
// the kind kNotFound.
class Site {
 public:
  using Sink = std::function<Result<void>(std::span<const std::uint8_t>)>;
  virtual ~Site() = default;
  // What the site says of its root in messages.
  virtual const std::string& root() const = 0;
  virtual Result<bool> has(const std::string& name) = 0;
  // The whole file, at most limit bytes.
  virtual Result<std::string> whole(const std::string& name, std::uint64_t limit) = 0;
  // The file in pieces, to sink; a sink's error ends the read and is returned.
  virtual Result<void> stream(const std::string& name, const Sink& sink) = 0;
};

class FolderSite final : public Site {
 public:
  FolderSite(FileSystem& fs, std::string root) : fs_(fs), root_(std::move(root)) {}
  const std::string& root() const override { return root_; }
  Result<bool> has(const std::string& name) override { return pathExists(fs_, path(name)); }
  Result<std::string> whole(const std::string& name, std::uint64_t) override {
    return readWholeFile(fs_, path(name));
  }
  Result<void> stream(const std::string& name, const Sink& sink) override {
    auto file = fs_.openRead(path(name));
    if (!file) return fail(std::move(file.error()));
    std::vector<std::uint8_t> buf(1 << 16);
    Result<void> out;
    for (;;) {
      auto n = (*file)->read(buf);
      if (!n) {
        out = fail(std::move(n.error()));
        break;
      }
      if (*n == 0) break;
      if (out = sink(std::span<const std::uint8_t>(buf).first(*n)); !out) break;
    }
    (void)(*file)->close();
    return out;
  }

 private:
  std::string path(const std::string& name) const { return joinPath({root_, name}); }
  FileSystem& fs_;
  const std::string root_;
};

// A site over HTTPS, asked as the updater asks it: the same URLs, only 200 counts, and the
// copies taken as the server holds them. 404, 403 and 410 say a file is not there.
class HttpsSite final : public Site {
 public:
  HttpsSite(HttpClient& http, std::string origin) : http_(http), root_(std::move(origin)) {
    while (root_.ends_with('/')) root_.pop_back();
  }
  const std::string& root() const override { return root_; }
  Result<bool> has(const std::string& name) override {
    auto status = http_.get(url(name), [](const HttpStatus&) { return false; },
                            [](std::string_view) -> Result<void> { return {}; });
    if (!status) return fail(std::move(status.error()));
    if (status->code == 200) return true;
    if (absent(status->code)) return false;
    return fail("GET " + url(name) + ": " + status->text);
  }
  Result<std::string> whole(const std::string& name, std::uint64_t limit) override {
    std::string body;
    auto r = streamAs(name, HttpClient::BodyCoding::kDecoded, [&](std::string_view piece) {
      if (piece.size() > limit - body.size()) return Result<void>(fail(bodyTooLarge(url(name), limit)));
      body.append(piece);
      return Result<void>();
    });
    if (!r) return fail(std::move(r.error()));
    return body;
  }
  Result<void> stream(const std::string& name, const Sink& sink) override {
    return streamAs(name, HttpClient::BodyCoding::kAsSent,
                    [&](std::string_view piece) { return sink(asBytes(piece)); });
  }

 private:
  static bool absent(int code) { return code == 403 || code == 404 || code == 410; }
  std::string url(const std::string& name) const { return root_ + "/" + name; }
  Result<void> streamAs(const std::string& name, HttpClient::BodyCoding coding,
                        const HttpClient::BodySink& sink) {
    const std::string u = url(name);
    auto status = http_.get(u, [](const HttpStatus& st) { return st.code == 200; }, sink, coding);
    if (!status) return fail(std::move(status.error()));
    if (status->code == 200) return {};
    Error e("GET " + u + ": " + status->text);
    if (absent(status->code)) return fail(std::move(e).withKind(ErrorKind::kNotFound));
    return fail(std::move(e));
  }

  HttpClient& http_;
  std::string root_;
};

// The site's names of a chunk and of its copy.
std::string chunkName(const std::string& hash) {
  return "chunks/" + chunkRelativePath(hash);
}

// What reading a chunk found; a chunk is read once per file that uses it.
enum class ChunkState { kGood, kMissing, kUnreadable, kDamaged };

class ManifestCheck {
 public:
  ManifestCheck(Site& site, const std::string& name, std::vector<std::string>& problems)
      : site_(site), name_(name), problems_(problems) {}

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
    ChunkState state = ChunkState::kGood;
    std::string detail;
    Sha256 own;
    auto read = site_.stream(chunkName(c.sha256), [&](std::span<const std::uint8_t> part) {
      // A server that sends without end is cut off at the largest chunk there is.
      if (static_cast<std::uint64_t>(size) + part.size() > kMaxUnsizedChunk)
        return Result<void>(fail("longer than " + std::to_string(kMaxUnsizedChunk) + " bytes"));
      own.update(part);
      whole.update(part);
      size += static_cast<std::int64_t>(part.size());
      return Result<void>();
    });
    if (!read) {
      state = isNotExist(read.error()) ? ChunkState::kMissing : ChunkState::kUnreadable;
      detail = read.error().message();
    } else if (std::string digest = own.finishHex(); digest != c.sha256) {
      state = ChunkState::kDamaged;
      detail = "its bytes hash to " + digest;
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
    const std::string what = "compressed copy of chunk " + c.sha256;
    Inflater inflater(Inflater::Format::kGzip, what);
    Sha256 digest;
    std::int64_t length = 0, inflated = 0;
    bool trailing = false;
    std::optional<std::string> bad;
    auto read = site_.stream(chunkName(c.sha256) + std::string(kGzipCopySuffix),
                             [&](std::span<const std::uint8_t> part) -> Result<void> {
      length += static_cast<std::int64_t>(part.size());
      // A server that sends without end is cut off at the largest chunk there is.
      if (static_cast<std::uint64_t>(length) > kMaxUnsizedChunk)
        return fail("longer than " + std::to_string(kMaxUnsizedChunk) + " bytes");
      if (bad || trailing) return {};  // only the length is still of interest
      feedCopy(c, what, inflater, digest, inflated, trailing, bad, part);
      return {};
    });
    if (!read) {
      return what + (isNotExist(read.error()) ? " missing (" : " unreadable (") +
             read.error().message() + ")";
    }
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

  // One piece of a copy through the inflater into its digest; bad or trailing tell what went
  // wrong.
  static void feedCopy(const Chunk& c, const std::string& what, Inflater& inflater, Sha256& digest,
                       std::int64_t& inflated, bool& trailing, std::optional<std::string>& bad,
                       std::span<const std::uint8_t> part) {
    auto fed = inflater.feed(asText(part),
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

  Site& site_;
  const std::string& name_;
  std::vector<std::string>& problems_;
  std::map<std::string, ChunkState> states_;
  std::set<std::string> copiesChecked_;
};

// The manifests to check: the one asked for, or those the updater may fetch (the index's
// latest and the fallback manifest.json).
std::vector<std::string> manifestBases(Site& site, const VerifyOptions& o,
                                       std::vector<std::string>& problems) {
  if (o.version) {
    if (auto r = checkVersion(*o.version); !r) {
      problems.push_back(r.error().message());
      return {};
    }
    return {"manifest-" + *o.version};
  }
  std::vector<std::string> bases;
  auto hasIndex = site.has("index.json");
  if (hasIndex && *hasIndex) {
    auto text = site.whole("index.json", DocumentLimits{}.index);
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
  auto hasFallback = site.has("manifest.json");
  if (hasFallback && *hasFallback) bases.push_back("manifest");
  if (!hasFallback) problems.push_back(hasFallback.error().message());
  if (bases.empty() && problems.empty()) {
    problems.push_back("nothing to verify: no index.json and no manifest.json in " + site.root());
  }
  return bases;
}

void checkManifest(Site& site, Clock& clock, const VerifyOptions& o, const std::string& base,
                   VerifyReport& report, std::ostream* progressOut) {
  const std::string name = base + ".json";
  const DocumentLimits limits;
  auto json = site.whole(name, limits.manifest);
  auto sig = site.whole(base + ".sig", limits.signature);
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
  ManifestCheck check(site, name, report.problems);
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

// The checks of verifyRoot and verifySite on site.
Result<VerifyReport> verifyOn(Site& site, Clock& clock, const VerifyOptions& o,
                              std::ostream* progressOut) {
  if (auto key = parseEd25519PubRaw(o.pubKey); !key) {
    return fail(Error::wrap("pubkey", std::move(key.error())));
  }
  VerifyReport report;
  for (const auto& base : manifestBases(site, o, report.problems)) {
    checkManifest(site, clock, o, base, report, progressOut);
  }
  return report;
}

}  // namespace

bool isSiteURL(std::string_view root) {
  return root.starts_with("https://");
}

Result<VerifyReport> verifyRoot(FileSystem& fs, Clock& clock, const VerifyOptions& o,
                                std::ostream* progressOut) {
  FolderSite site(fs, o.root);
  return verifyOn(site, clock, o, progressOut);
}

Result<VerifyReport> verifySite(HttpClient& http, Clock& clock, const VerifyOptions& o,
                                std::ostream* progressOut) {
  HttpsSite site(http, o.root);
  return verifyOn(site, clock, o, progressOut);
}

}  // namespace vesk::publish
