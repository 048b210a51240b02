// deps: qv_effects_three_d_augment
// The 3D augment effect on a 1920 x 1080 photo-like frame on the machine's Vulkan driver
// (Mesa's lavapipe from scripts/setup when no other driver is chosen): the scene built from
// the parameters, the image plane rendered with its relief and the readback; with the height
// source "edges" also the edge field computed on the CPU and uploaded as the field frame.
// lavapipe runs on the CPU, so the figures show the cost on a software driver, not a GPU's
// speed. QV_BENCH_SMOKE=1 shrinks the frame and runs once.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "effects/three_d_augment/three_d_augment.h"
#include "gpu/context/gpu_context.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

void BM_ThreeDAugment1080p(benchmark::State& state, const char* height_source) {
  const uint32_t w = dimension(1920), h = dimension(1080);
  if (auto context = quorvane::gpu::shared_gpu_context(); !context) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  const std::vector<uint8_t> frame = quorvane::bench::photo_like_frame(w, h);
  fx::ThreeDAugmentParameters p;
  p.heightSource = height_source;
  p.lightAngle = 60.0f;
  auto warm = fx::apply_three_d_augment(frame, w, h, p, 1.0f);  // programs built untimed
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = fx::apply_three_d_augment(frame, w, h, p, 1.0f);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_ThreeDAugment1080p, luminance, "luminance")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(10));
BENCHMARK_CAPTURE(BM_ThreeDAugment1080p, edges, "edges")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(10));

}  // namespace
