// The benchmarks' large manifest: `files` files as vesk-publish writes them, each with a path
// like data/dir123/file45678.pak (no two alike), a size, a digest and one to four chunks (2.5 on
// average). The same manifest on every run and machine: the generator's seed is fixed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "release/records.h"

namespace vesk::bench {

inline Manifest syntheticManifest(std::size_t files) {
  std::mt19937_64 rng(0x5645534b);
  auto digest = [&rng] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (char& c : hex) c = kHex[rng() % 16];
    return hex;
  };
  Manifest m;
  m.appId = "vesk";
  m.version = "2.4.1";
  m.createdAt = "2024-05-01T12:00:00Z";
  m.files.reserve(files);
  for (std::size_t i = 0; i < files; ++i) {
    FileEntry& f = m.files.emplace_back();
    f.path = "data/dir" + std::to_string(rng() % 1000) + "/file" + std::to_string(i) + ".pak";
    f.sha256 = digest();
    auto chunks = 1 + rng() % 4;
    for (std::uint64_t c = 0; c < chunks; ++c) {
      auto size = static_cast<std::int64_t>(256 * 1024 + rng() % (1536 * 1024));
      f.chunks.push_back({digest(), size});
      f.size += size;
    }
  }
  m.self = SelfInfo{"1.0.3", "_self/vesk-updater.exe", digest(), 4 << 20};
  return m;
}

}  // namespace vesk::bench
