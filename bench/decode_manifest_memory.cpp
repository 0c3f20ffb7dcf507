// Peak memory of decoding a large manifest, in a process that does only that: it reads the
// manifest's bytes whole, as the updater holds them, decodes them and reports its peak
// resident set (VmHWM) against the size of the bytes. The figures are reported, not checked.
//   decode_manifest_memory write <files> <out.json>   the synthetic manifest of <files> files
//   decode_manifest_memory decode <manifest.json>     decode it once; prints one line of figures
// bench/decode-memory runs both for the sizes bench/README.md reports.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/process_memory.h"
#include "publish/documents.h"
#include "release/decode.h"
#include "release/records.h"
#include "synthetic_manifest.h"

namespace vesk {
namespace {

// The process's peak resident set so far, in bytes (0 where /proc does not say).
std::uint64_t peakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

double mb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e6;
}

std::size_t chunkCount(const Manifest& m) {
  std::size_t n = 0;
  for (const FileEntry& f : m.files) n += f.chunks.size();
  return n;
}

int write(std::size_t files, const char* out) {
  const Manifest m = bench::syntheticManifest(files);
  const std::string json = publish::manifestJson(m);
  std::ofstream file(out, std::ios::binary);
  file.write(json.data(), static_cast<std::streamsize>(json.size()));
  file.close();
  if (!file) {
    std::cerr << "decode_manifest_memory: cannot write " << out << "\n";
    return 1;
  }
  std::printf("%s: %zu files, %zu chunks, %.1f MB\n", out, m.files.size(), chunkCount(m),
              mb(json.size()));
  return 0;
}

int decode(const char* in) {
  const std::uint64_t before = peakResident();
  std::ifstream file(in, std::ios::binary | std::ios::ate);
  if (!file) {
    std::cerr << "decode_manifest_memory: cannot read " << in << "\n";
    return 1;
  }
  std::string bytes(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::cerr << "decode_manifest_memory: cannot read " << in << "\n";
    return 1;
  }
  file.close();
  const auto start = std::chrono::steady_clock::now();
  auto m = decodeManifest(bytes);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!m) {
    std::cerr << "decode_manifest_memory: " << m.error().message() << "\n";
    return 1;
  }
  const std::uint64_t peak = peakResident();
  std::printf(
      "files %zu  chunks %zu  json %.1f MB  decode %.2f s  peak RSS %.1f MB  "
      "(before reading %.1f MB)  peak/json %.2f\n",
      m->files.size(), chunkCount(*m), mb(bytes.size()), took.count(), mb(peak), mb(before),
      static_cast<double>(peak) / static_cast<double>(bytes.size()));
  return 0;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  // As the updater's heap is set up.
  vesk::settleHeapForLargeBuffers();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4)
    return vesk::write(std::strtoull(argv[2], nullptr, 10), argv[3]);
  if (mode == "decode" && argc == 3) return vesk::decode(argv[2]);
  std::cerr << "usage: decode_manifest_memory write <files> <out.json>\n"
               "       decode_manifest_memory decode <manifest.json>\n";
  return 2;
}
