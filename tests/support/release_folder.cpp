#include "support/release_folder.h"

#include "common/sha256.h"
#include "publish/documents.h"
#include "release/records.h"
#include "support/ed25519_signer.h"
#include "support/gzip.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

std::vector<std::string_view> pieces(std::string_view content, std::size_t size) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < content.size(); at += size) out.push_back(content.substr(at, size));
  return out;
}

std::vector<Chunk> chunksOf(std::string_view content, const ReleaseSpec& release, Manifest& m) {
  std::vector<Chunk> chunks;
  for (auto p : pieces(content, release.chunkSize)) {
    Chunk c{sha256Hex(p), static_cast<std::int64_t>(p.size())};
    if (release.compressedCopies) {
      if (auto gz = gzipped(p); gz.size() < p.size()) {
        c.compressedSize = static_cast<std::int64_t>(gz.size());
        m.compression = CompressionInfo{std::string(kGzipEncoding)};
      }
    }
    chunks.push_back(std::move(c));
  }
  return chunks;
}

void writeChunks(const std::string& dir, std::string_view content, const ReleaseSpec& release) {
  for (auto p : pieces(content, release.chunkSize)) {
    std::string hash = sha256Hex(p);
    const std::string path = dir + "/chunks/" + hash.substr(0, 2) + "/" + hash;
    writeFile(path, std::string(p));
    if (release.compressedCopies) {
      if (auto gz = gzipped(p); gz.size() < p.size()) writeFile(path + ".gz", gz);
    }
  }
}

Manifest manifestOf(const ReleaseSpec& release) {
  Manifest m;
  m.appId = release.appId;
  m.version = release.version;
  m.createdAt = release.createdAt;
  for (const ReleaseFile& f : release.files) {
    FileEntry e;
    e.path = f.path;
    e.size = static_cast<std::int64_t>(f.content.size());
    e.sha256 = sha256Hex(f.content);
    e.chunks = chunksOf(f.content, release, m);
    m.files.push_back(std::move(e));
  }
  if (const auto& u = release.updater) {
    const std::string digest = sha256Hex(u->wrongDigest ? u->content + "?" : u->content);
    m.self = SelfInfo{u->version, u->path, digest, static_cast<std::int64_t>(u->content.size()),
                      chunksOf(u->content, release, m)};
  }
  return m;
}

}  // namespace

std::vector<std::string> chunkHashes(std::string_view content, std::size_t chunkSize) {
  std::vector<std::string> out;
  for (auto p : pieces(content, chunkSize)) out.push_back(sha256Hex(p));
  return out;
}

ReleaseSpec distinctChunks(const std::string& version, std::size_t files, std::size_t chunksPerFile,
                           std::size_t chunkSize) {
  ReleaseSpec release;
  release.version = version;
  release.chunkSize = chunkSize;
  for (std::size_t i = 0; i < files; ++i) {
    release.files.push_back({"data/part" + std::to_string(i) + ".pak",
                             randomBytes(chunksPerFile * chunkSize - chunkSize / 2, i + 1)});
  }
  return release;
}

std::string manifestJson(const ReleaseSpec& release) {
  return publish::manifestJson(manifestOf(release));
}

std::string signWithTestKey(std::string_view bytes) {
  return Ed25519Signer::testReleaseKey().signatureFile(bytes);
}

void writeRelease(const std::string& dir, const ReleaseSpec& release) {
  const std::string manifest = manifestJson(release);
  const std::string stem = release.fallback ? "manifest" : "manifest-" + release.version;
  writeFile(dir + "/" + stem + ".json", manifest);
  writeFile(dir + "/" + stem + ".sig", release.signerSeed
                                          ? Ed25519Signer(*release.signerSeed).signatureFile(manifest)
                                          : signWithTestKey(manifest));
  if (!release.fallback) {
    IndexFile index{release.version, {{release.version, stem + ".json", release.createdAt}}};
    writeFile(dir + "/index.json", publish::indexJson(index));
  }
  for (const ReleaseFile& f : release.files) writeChunks(dir, f.content, release);
  if (release.updater && release.updater->chunksOnServer) {
    writeChunks(dir, release.updater->content, release);
  }
}

}  // namespace vesk::test
