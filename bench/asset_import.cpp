// deps: qv_commands
// Importing a 64-megapixel image into the asset store (signature, header probe, a decode
// through the rows that keeps no pixels, SHA-256, insertion), its first decode, and the
// decode cache kept under its 256 MiB budget while a stack cycles through more decoded
// images than fit.
#include <benchmark/benchmark.h>

#include <random>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "bench_support.h"
#include "commands/assets/asset_commands.h"

namespace {

using namespace quorvane::assets;

// 8192 x 8192 = 67,108,864 pixels: the largest raster the store accepts (512 in smoke runs).
const uint32_t kSide = quorvane::bench::dimension(8192);
const uint32_t kCycleSide = quorvane::bench::dimension(1024);

std::vector<uint8_t> make_png(uint32_t w, uint32_t h, bool noisy, uint32_t seed = 1) {
  std::vector<uint8_t> px(uint64_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < px.size(); i += 4) {
    if (noisy) {
      const uint32_t v = rng();
      px[i] = static_cast<uint8_t>(v);
      px[i + 1] = static_cast<uint8_t>(v >> 8);
      px[i + 2] = static_cast<uint8_t>(v >> 16);
    } else {
      px[i] = static_cast<uint8_t>(i / 4 % w);
      px[i + 1] = static_cast<uint8_t>(i / 4 / w);
      px[i + 2] = static_cast<uint8_t>(90 + seed);
    }
    px[i + 3] = 255;
  }
  return *quorvane::commands::assets::encode_rgba_png(px, w, h);
}

const std::vector<uint8_t>& large_png(bool noisy) {
  static const std::vector<uint8_t> smooth = make_png(kSide, kSide, false);
  static const std::vector<uint8_t> noise = make_png(kSide, kSide, true);
  return noisy ? noise : smooth;
}

// Import only: the bytes are copied outside the timed region (the import takes them over).
void BM_Import64Megapixel(benchmark::State& state) {
  const std::vector<uint8_t>& png = large_png(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    AssetStore store = new_asset_store();
    std::vector<uint8_t> bytes = png;
    state.ResumeTiming();
    auto meta = store_asset_bytes(store, std::move(bytes), "large.png");
    if (!meta) state.SkipWithError(meta.error().c_str());
    benchmark::DoNotOptimize(meta);
  }
  state.counters["png_MiB"] = static_cast<double>(png.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_Import64Megapixel)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"noisy"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first render of the imported image: a full decode into the cache.
void BM_FirstDecode64Megapixel(benchmark::State& state) {
  const std::vector<uint8_t>& png = large_png(false);
  for (auto _ : state) {
    state.PauseTiming();
    AssetStore store = new_asset_store();
    const std::string id = store_asset_bytes(store, png, "large.png")->assetId;
    state.ResumeTiming();
    SharedImage image = get_decoded_asset_image(store, id);
    if (!image) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_FirstDecode64Megapixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cache hit on the same image, as each later frame of a render sees it.
void BM_DecodeCacheHit(benchmark::State& state) {
  AssetStore store = new_asset_store();
  const std::string id = store_asset_bytes(store, make_png(1024, 1024, false), "a.png")->assetId;
  (void)get_decoded_asset_image(store, id);
  for (auto _ : state) benchmark::DoNotOptimize(get_decoded_asset_image(store, id));
}
BENCHMARK(BM_DecodeCacheHit);

// Trimming alone: a map of N decoded entries of 4 MiB each (N x 4 MiB above the budget),
// the newest kept.
void BM_EvictDecodedAssets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto frame = std::make_shared<quorvane::image::RgbaFrame>();
  frame->width = 1024;
  frame->height = 1024;
  for (auto _ : state) {
    state.PauseTiming();
    AssetMap map;
    for (int i = 0; i < n; ++i) {
      AssetEntry e;
      e.rgba_image = frame;
      e.last_used = static_cast<uint64_t>(i);
      map.emplace("asset-" + std::to_string(i), std::move(e));
    }
    state.ResumeTiming();
    evict_decoded_assets(map, "asset-" + std::to_string(n - 1));
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_EvictDecodedAssets)->Arg(96)->Arg(1024)->Unit(benchmark::kMicrosecond);

// A stack that cycles through 96 images of 1024 x 1024 (384 MiB decoded): every lookup
// misses, decodes and trims; the counted total never ends above the budget.
void BM_DecodeCycleOverBudget(benchmark::State& state) {
  AssetStore store = new_asset_store();
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < 96; ++i) {
    auto meta = store_asset_bytes(store, make_png(kCycleSide, kCycleSide, false, i + 1), "c.png");
    ids.push_back(meta->assetId);
  }
  size_t next = 0;
  uint64_t peak = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_decoded_asset_image(store, ids[next]));
    next = (next + 1) % ids.size();
    state.PauseTiming();
    auto map = store.lock_map("poisoned");
    uint64_t total = 0;
    for (const auto& [id, entry] : **map) total += counted_decode_bytes(entry);
    peak = std::max(peak, total);
    state.ResumeTiming();
  }
  state.counters["peak_cached_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["distinct_assets"] = static_cast<double>(store.lock_map("p").value()->size());
}
BENCHMARK(BM_DecodeCycleOverBudget)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(192));

}  // namespace
