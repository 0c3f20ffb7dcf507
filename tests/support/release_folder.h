// Writes a release as the publishing side would lay it out on the update server: the
// release index, a manifest signed with the test release key, and the chunks. Tests serve
// the folder with nginx or the fault server. The documents and the signature are the
// publisher's own (publish/documents.h, publish/signing_key.h); only the chunks are cut
// here, at a fixed size, so tests choose where chunks begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/release_key.h"

namespace vesk::test {

struct ReleaseFile {
  std::string path;     // as in the manifest: relative, "/" between parts
  std::string content;  // the file's bytes
};

// The updater a release carries: the manifest's "self" with its chunks, cut as the files are.
struct ReleaseUpdater {
  std::string path = "vesk-updater";  // "self"'s path
  std::string version;
  std::string content;  // the executable's bytes
  // Damage for the tests of a failed self-update: a "sha256" that is not the content's, and
  // chunks the server does not have.
  bool wrongDigest = false;
  bool chunksOnServer = true;
};

struct ReleaseSpec {
  std::string version = "2.4.1";  // the manifest's version, and latest in the index
  std::string appId = "vesk-game";
  // The manifest's "created_at": updaters refuse a release made before the one they applied.
  std::string createdAt = "2026-12-01T10:00:00Z";
  std::vector<ReleaseFile> files;
  std::size_t chunkSize = 4096;  // files are cut into chunks of this many bytes
  bool fallback = false;         // write manifest.json/.sig and no index
  // Write a gzip copy ("<hash>.gz") beside every chunk that it makes smaller, and name the
  // copies in the manifest, as the publisher does.
  bool compressedCopies = false;
  std::optional<ReleaseUpdater> updater;
  // The seed of an Ed25519Signer that signs the manifest instead of the test release key.
  std::optional<std::uint8_t> signerSeed;
};

// A release of `files` files ("data/part<i>.pak") of pseudo-random bytes, each cut into
// `chunksPerFile` chunks of chunkSize bytes (the last half as long), no two chunks
// alike: a release of many chunk requests.
ReleaseSpec distinctChunks(const std::string& version, std::size_t files, std::size_t chunksPerFile,
                           std::size_t chunkSize);

// The JSON text of the release's manifest, as the publisher writes it.
std::string manifestJson(const ReleaseSpec& release);

// The signature file of bytes made with the test release key, as the publisher writes it
// beside the manifest.
std::string signWithTestKey(std::string_view bytes);

// The chunk hashes of content cut into pieces of chunkSize bytes, in order (none for an
// empty file).
std::vector<std::string> chunkHashes(std::string_view content, std::size_t chunkSize);

// Writes the whole release under dir: index.json (naming release.version),
// manifest-<version>.json and .sig, and chunks/<first two>/<hash> for every chunk (and
// its copy, with compressedCopies). With
// release.fallback, manifest.json and manifest.sig instead, and no index.
void writeRelease(const std::string& dir, const ReleaseSpec& release);

}  // namespace vesk::test
