// Helpers of the publishing tool's tests: reproducible content and a release root to look at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "publish/release.h"
#include "support/random_bytes.h"
#include "support/release_key.h"

namespace vesk::test {

// Release options with the fixture key and a fixed time, so runs are reproducible.
inline publish::ReleaseOptions releaseOptions(const std::string& src, const std::string& root,
                                              const std::string& version) {
  publish::ReleaseOptions o;
  o.sourceDir = src;
  o.root = root;
  o.version = version;
  o.keyPath = kTestReleaseKeyFile;
  o.createdAt = "2026-01-02T03:04:05Z";
  return o;
}

// n bytes that deflate shrinks to about half and the chunker still cuts: reproducible
// letters, 4 bits of entropy a byte, different per seed.
inline std::string compressibleBytes(std::size_t n, std::uint64_t seed) {
  std::string out = randomBytes(n, seed);
  for (char& c : out) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 15));
  return out;
}

// Every file under root/chunks, as paths relative to root/chunks.
inline std::set<std::string> chunkFiles(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root + "/chunks", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      out.insert(it->path().lexically_relative(root + "/chunks").generic_string());
    }
  }
  return out;
}

}  // namespace vesk::test
