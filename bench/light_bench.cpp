// deps: qv_effects_optics qv_effects_layer_style
// Bloom at 3840 x 2160 on the machine's Vulkan driver (Mesa's lavapipe from scripts/setup
// when no other driver is chosen): the whole CPU-bytes path (upload, bright pass, the
// octave cascade on the reduced grid, composite, readback) at the default radius and at a
// small radius that keeps the blur at full size. lavapipe runs on the CPU, so these figures
// show the pass graph's cost on a software driver, not a GPU's speed. Layer style at
// 1920 x 1080 on the CPU (the data-parallel pool): stroke, outer glow and drop shadow around
// an opaque shape. QV_BENCH_SMOKE=1 shrinks the frames and runs each once.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "effects/layer_style/layer_style.h"
#include "effects/optics/optics.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

void BM_Bloom4K(benchmark::State& state) {
  const uint32_t w = dimension(3840), h = dimension(2160);
  const auto frame = quorvane::bench::photo_like_frame(w, h);
  fx::OpticsParameters p;
  p.submode = "bloom";
  p.radius = static_cast<float>(state.range(0));  // percent of the shorter side
  auto warm = fx::apply_bloom(frame, w, h, p);    // programs built outside the timing
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = fx::apply_bloom(frame, w, h, p);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_Bloom4K)->Arg(30)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(5));

// A frame with an opaque rounded shape in its middle and a transparent surround.
std::vector<uint8_t> shape_layer(uint32_t w, uint32_t h) {
  auto px = quorvane::bench::photo_like_frame(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double dx = (x - w / 2.0) / (w * 0.3), dy = (y - h / 2.0) / (h * 0.3);
      px[(size_t{y} * w + x) * 4 + 3] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
    }
  }
  return px;
}

void BM_LayerStyle1080p(benchmark::State& state) {
  const uint32_t w = dimension(1920), h = dimension(1080);
  const auto layer = shape_layer(w, h);
  fx::LayerStyleParameters p;  // the record's defaults: percent lengths of the shorter side
  p.effectType = state.range(0) == 0 ? "stroke" : state.range(0) == 1 ? "outer_glow" : "drop_shadow";
  p.offsetX = p.offsetY = 0.01;
  for (auto _ : state) {
    auto out = fx::composite_layer_style_mask(layer, w, h, 1.0f, p);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(p.effectType);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(layer.size()));
}
BENCHMARK(BM_LayerStyle1080p)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(20));

}  // namespace
