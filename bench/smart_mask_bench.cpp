// deps: qv_effects_smart_mask
// The smart mask effect on a 1920 x 1080 layer from a stored grey matte: the whole effect
// (matte decoded from its PNG, shaped, cut out) with the matte at the layer size and at half
// size (Lanczos3 fit), with the island/hole cleanup of radius 3 and feathers of 2 and 8
// pixels; and the cleanup and feather steps alone on a matte in memory. The render-time key
// (one MD5 pass over the frame) is timed beside them. QV_BENCH_SMOKE=1 shrinks the frame
// and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "assets/asset_import.h"
#include "bench_support.h"
#include "smart_mask/smart_mask_inference.h"
#include "effects/smart_mask/smart_mask_composite.h"
#include "effects/smart_mask/smart_mask_render.h"

namespace {

namespace fx = quorvane::effects;
namespace assets = quorvane::assets;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

uint32_t W() { return dimension(1920); }
uint32_t H() { return dimension(1080); }

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

// A subject blob with speckles (islands and holes) over a soft edge.
std::vector<uint8_t> matte(uint32_t w, uint32_t h) {
  std::vector<uint8_t> m(size_t{w} * h);
  uint32_t s = 99;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const float dx = (x - w / 2.0f) / (w / 3.0f), dy = (y - h / 2.0f) / (h / 3.0f);
      float v = 1.0f - (dx * dx + dy * dy);
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      uint8_t b = static_cast<uint8_t>(v * 255);
      if ((s >> 24) < 3) b = 255 - b;
      m[size_t{y} * w + x] = b;
    }
  }
  return m;
}

struct Stored {
  assets::AssetStore store = assets::new_asset_store();
  std::string full;
  std::string half;
};

const Stored& stored() {
  static const Stored s = [] {
    Stored out;
    auto put = [&](uint32_t w, uint32_t h) {
      auto png = quorvane::smart_mask::encode_smart_mask_png({w, h, matte(w, h)});
      return assets::store_asset_bytes(out.store, std::move(*png), "matte.png")->assetId;
    };
    out.full = put(W(), H());
    out.half = put(W() / 2, H() / 2);
    return out;
  }();
  return s;
}

// range(0): matte at layer size (0) or half size (1); range(1): feather px; range(2): cleanup.
void BM_SmartMaskEffect(benchmark::State& state) {
  quorvane::smart_mask::SmartMaskParameters p;
  p.assetId = state.range(0) == 0 ? stored().full : stored().half;
  p.featherPx = static_cast<float>(state.range(1));
  p.cleanupRadiusPx = static_cast<float>(state.range(2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(fx::apply_smart_mask_effect(frame().data(), frame().size(), W(),
                                                         H(), p, stored().store));
  }
}
BENCHMARK(BM_SmartMaskEffect)
    ->ArgNames({"half", "feather", "cleanup"})
    ->Args({0, 0, 0})
    ->Args({0, 2, 0})
    ->Args({0, 8, 0})
    ->Args({0, 2, 3})
    ->Args({1, 2, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(10));

void BM_SmartMaskCleanupR3(benchmark::State& state) {
  const auto m = matte(W(), H());
  for (auto _ : state) {
    auto copy = m;
    fx::cleanup_smart_mask_matte(copy, W(), H(), 3.0f);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SmartMaskCleanupR3)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_SmartMaskFeather(benchmark::State& state) {
  const auto m = matte(W(), H());
  for (auto _ : state) {
    auto copy = m;
    fx::feather_smart_mask_matte(copy, W(), H(), static_cast<float>(state.range(0)));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SmartMaskFeather)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(
    iterations(10));

void BM_SmartMaskRenderKey(benchmark::State& state) {
  quorvane::smart_mask::SmartMaskParameters p;
  p.autoRegenerate = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fx::smart_mask_render_cache_key(p, "birefnet-lite-v1", frame().data(),
                                                             frame().size(), W(), H()));
  }
}
BENCHMARK(BM_SmartMaskRenderKey)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

}  // namespace
