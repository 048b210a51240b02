// deps: qv_effects_mask qv_effects_select qv_effects_matte qv_pixel
// Masks at 3840 x 2160: the mask pipeline's box blur of radius 32 (one and two passes), the
// alpha multiply of a layer mask, a contiguous magic-wand flood fill over most of the frame,
// and a feathered luma key on the CPU; and the disc dilate of a 1920 x 1080 mask at radii 8,
// 32 and 100 (the spread of a layer style). QV_BENCH_SMOKE=1 shrinks the frames and runs each
// once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "effects/mask/mask_pipeline.h"
#include "effects/matte/matte.h"
#include "effects/select/select.h"
#include "pixel/blend.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

uint32_t W() { return dimension(3840); }
uint32_t H() { return dimension(2160); }

// A photograph-like frame: gradients with noise, and a dark frame-wide border ring that a
// flood fill from the centre cannot cross.
const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = [] {
    std::vector<uint8_t> px(static_cast<size_t>(W()) * H() * 4);
    uint32_t s = 777;
    for (uint32_t y = 0; y < H(); ++y) {
      for (uint32_t x = 0; x < W(); ++x) {
        s = s * 1664525u + 1013904223u;
        uint8_t* p = &px[(static_cast<size_t>(y) * W() + x) * 4];
        const bool ring = x == 8 || y == 8 || x == W() - 9 || y == H() - 9;
        p[0] = ring ? 0 : static_cast<uint8_t>(120 + (s >> 29));
        p[1] = ring ? 0 : static_cast<uint8_t>(130 + (x * 16 / W()));
        p[2] = ring ? 0 : static_cast<uint8_t>(110 + (y * 16 / H()));
        p[3] = static_cast<uint8_t>(200 + (s >> 28));
      }
    }
    return px;
  }();
  return f;
}

const fx::MaskBuffer& mask() {
  static const fx::MaskBuffer m = *fx::mask_from_luminance(frame(), W(), H());
  return m;
}

void BM_MaskBoxBlurR32(benchmark::State& state) {
  const std::vector<fx::MaskOp> ops = {fx::MaskBoxBlur{32, static_cast<uint64_t>(state.range(0))}};
  (void)mask();
  for (auto _ : state) benchmark::DoNotOptimize(fx::run_mask_pipeline(mask(), ops));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask().bytes.size()));
}
BENCHMARK(BM_MaskBoxBlurR32)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

// One dilate step of the mask pipeline on the same 1920 x 1080 luminance mask every iteration
// (the step keeps no cache): the whole disc of the given radius, output allocation included.
void BM_MaskDilate1080p(benchmark::State& state) {
  static const fx::MaskBuffer m = [] {
    const auto px = quorvane::bench::photo_like_frame(dimension(1920), dimension(1080), 24);
    return *fx::mask_from_luminance(px, dimension(1920), dimension(1080));
  }();
  const std::vector<fx::MaskOp> ops = {fx::MaskDilate{static_cast<uint64_t>(state.range(0))}};
  for (auto _ : state) benchmark::DoNotOptimize(fx::run_mask_pipeline(m, ops));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
}
BENCHMARK(BM_MaskDilate1080p)
    ->Arg(8)
    ->Arg(32)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(3));

void BM_AlphaMultiply(benchmark::State& state) {
  std::vector<uint8_t> px = frame();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvane::pixel::multiply_alpha_by_mask(px, W(), H(), mask().bytes));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}
BENCHMARK(BM_AlphaMultiply)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

void BM_FloodFillSelect(benchmark::State& state) {
  size_t selected = 0;
  (void)frame();
  for (auto _ : state) {
    auto m = fx::select_magic_wand(frame(), W(), H(), 0.5, 0.5, 40, true);
    selected = static_cast<size_t>(std::count(m.begin(), m.end(), 255));
    benchmark::DoNotOptimize(m);
  }
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_FloodFillSelect)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_LumaKeyFeatherCpu(benchmark::State& state) {
  fx::MatteParameters p;
  p.threshold = 0.5f;
  p.softness = 0.2f;
  const auto m = fx::resolve_matte_params(p, W(), H());
  for (auto _ : state) {
    std::vector<float> keep(static_cast<size_t>(W()) * H());
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = fx::luma_keep_amount(&frame()[i * 4], m);
    benchmark::DoNotOptimize(fx::matte_feather_cpu(frame(), W(), H(), std::move(keep), 8.0f, 1.0f));
  }
}
BENCHMARK(BM_LumaKeyFeatherCpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

}  // namespace

BENCHMARK_MAIN();
