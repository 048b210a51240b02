// deps: qv_effects_reaction_diffusion qv_effects_fft_equalizer qv_effects_morphogenesis qv_gpu
// Generative effects: reaction-diffusion steps per second on a 512 x 512 field, on the CPU
// (the data-parallel pool) and on the machine's Vulkan driver (Mesa's lavapipe from
// scripts/setup when no other driver is chosen; it runs on the CPU, so the figures show the
// GPU path's costs, not a GPU's speed), single and fused four-step dispatches; and the FFT
// equaliser with its plan rebuilt on every run (a new working size each time) against the
// cached plan replayed; and one morphogenesis pattern frame at 1920 x 1080 (upload, the
// pattern pass, readback), plain and steered by the source image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "effects/fft_equalizer/fft_eq.h"
#include "effects/morphogenesis/morphogenesis.h"
#include "effects/reaction_diffusion/reaction_diffusion.h"
#include "gpu/fft/fft_eq_pass.h"
#include "gpu/reaction/reaction_runner.h"

namespace {

using namespace quorvane;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

constexpr uint32_t kSteps = 32;

gpu::ReactionDiffusionGpuParams rd_params(uint32_t side) {
  effects::ReactionDiffusionParameters p;
  p.simulationResolution = "full";
  return effects::reaction_diffusion_resident_params(p, side, side);
}

void BM_ReactionDiffusionCpuSteps(benchmark::State& state) {
  const uint32_t side = bench::dimension(512);
  const auto src = bench::photo_like_frame(side, side);
  const auto g = rd_params(side);
  std::vector<float> cur = effects::rd_seed_cpu(src, g.seed, g.points);
  std::vector<float> next(cur.size());
  for (auto _ : state) {
    for (uint32_t i = 0; i < kSteps; ++i) {
      effects::rd_step_cpu(cur, next, src, g.step);
      cur.swap(next);
    }
    benchmark::DoNotOptimize(cur.data());
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
  state.SetLabel("items = steps of a 512 x 512 field");
}
BENCHMARK(BM_ReactionDiffusionCpuSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seeding, the steps and one readback of the state (2 MiB) per iteration.
void BM_ReactionDiffusionGpuSteps(benchmark::State& state) {
  const bool fused = state.range(0) != 0;
  const uint32_t side = bench::dimension(512);
  const auto src = bench::photo_like_frame(side, side);
  const auto g = rd_params(side);
  const uint32_t steps = bench::smoke() ? 4 : 256;
  // A first run outside the timing builds the shared programs.
  if (auto first = gpu::gpu_reaction_diffusion_state(g, src, 4, fused); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = gpu::gpu_reaction_diffusion_state(g, src, steps, fused);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * steps);
  state.SetLabel(fused ? "fused four-step dispatches" : "single-step dispatches");
}
BENCHMARK(BM_ReactionDiffusionGpuSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_fft(benchmark::State& state, bool rebuild) {
  auto context = gpu::shared_gpu_context();
  if (!context) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  const uint32_t side = bench::dimension(512);
  const auto src = bench::photo_like_frame(side, side + 1);
  effects::FftEqParameters p;
  p.preset = "vintage";
  const gpu::FftEqSettings s = effects::fft_eq_settings(effects::fft_eq_gpu_params(p));
  gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, src);
  // A first run outside the timing builds the fixed programs and a plan of the replayed size
  // (or, for the rebuild case, of a third size).
  if (!gpu::run_fft_eq_gpu(**context, side, rebuild ? side - 1 : side, s, in)) return;
  const uint64_t builds_before = gpu::fft_eq_plan_builds();
  bool flip = false;
  for (auto _ : state) {
    // Alternating heights change the working size, so every run builds a new plan.
    const uint32_t h = rebuild && flip ? side + 1 : side;
    flip = !flip;
    auto out = gpu::run_fft_eq_gpu(**context, side, h, s, in);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    auto bytes = gpu::read_back_layer_buffer(**context, *out, out->size(), side, h);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["plan_builds"] = static_cast<double>(gpu::fft_eq_plan_builds() - builds_before);
}

void BM_FftEqPlanBuildEachRun(benchmark::State& state) { run_fft(state, true); }
void BM_FftEqPlanReplay(benchmark::State& state) { run_fft(state, false); }
BENCHMARK(BM_FftEqPlanBuildEachRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftEqPlanReplay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MorphogenesisFrame(benchmark::State& state) {
  const uint32_t w = bench::dimension(1920), h = bench::dimension(1080);
  const auto src = bench::photo_like_frame(w, h);
  effects::MorphogenesisParameters p;
  p.detail = 0.5f;
  p.sourceInfluence = state.range(0) != 0 ? 0.6f : 0.0f;
  if (auto first = effects::run_morphogenesis(src, w, h, p, 1.0f); !first) {  // builds the program
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = effects::run_morphogenesis(src, w, h, p, 1.0f);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetLabel(state.range(0) != 0 ? "with the image guide" : "pattern only");
}
BENCHMARK(BM_MorphogenesisFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
