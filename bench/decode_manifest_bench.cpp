// Time to decode a large manifest: 100,000 files as vesk-publish writes them, each with a
// path like data/dir123/file45678.pak, a size, a digest and one to four chunks (about 52 MB
// of JSON). The figures are reported, not checked:
//   build/default/bench/decode_manifest_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "publish/documents.h"
#include "release/decode.h"
#include "release/records.h"
#include "synthetic_manifest.h"

namespace vesk {
namespace {

void decodeManifestOf(benchmark::State& state) {
  const std::string json =
      publish::manifestJson(bench::syntheticManifest(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto m = decodeManifest(json);
    if (!m) {
      state.SkipWithError(m.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
  state.counters["json_MB"] = static_cast<double>(json.size()) / 1e6;
}
BENCHMARK(decodeManifestOf)
    ->ArgName("files")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->DisplayAggregatesOnly(true);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
