// deps: qv_appconfig
// Embedded front end: a look-up is one hash and one comparison; serving a page decompresses
// its entry and builds its policy.
#include <benchmark/benchmark.h>

#include "appconfig/asset_table.h"
#include "appconfig/content_policy.h"

namespace {

using namespace quorvane::appconfig;

void BM_FindAsset(benchmark::State& state) {
  const AssetTable& table = embedded_assets().table;
  std::size_t i = 0;
  for (auto _ : state) {
    const AssetEntry& e = table.entries[i++ % table.entries.size()];
    benchmark::DoNotOptimize(find_asset(table, e.key));
  }
}
BENCHMARK(BM_FindAsset);

void BM_ServeEditorPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(serve_asset(embedded_assets(), "/index.html"));
}
BENCHMARK(BM_ServeEditorPage);

void BM_DecompressLargestScript(benchmark::State& state) {
  const AssetEntry* largest = nullptr;
  for (const AssetEntry& e : embedded_assets().table.entries) {
    if (!largest || e.original_size > largest->original_size) largest = &e;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decompress_asset(*largest));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest->original_size));
}
BENCHMARK(BM_DecompressLargestScript);

}  // namespace
