// deps: qv_gpu qv_effects_runtime
// The GPU core on the machine's Vulkan driver (Mesa's lavapipe from scripts/setup when no
// other driver is chosen): layer-buffer readback through the staging pool, 32 per-pixel
// passes batched into one submission against 32 standalone ones, and the separable RGBA
// blur on the GPU beside the CPU path's separable convolution, and one build of the whole
// pipeline registry (every table row compiled). lavapipe runs on the CPU, so these figures
// show the GPU path's overheads, not a GPU's speed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_support.h"
#include "effects/runtime/convolution.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/pipeline_registry.h"

namespace {

using namespace quorvane::gpu;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

const bool kSmoke = std::getenv("QV_BENCH_SMOKE") != nullptr;

struct Gpu {
  std::shared_ptr<const GpuContext> ctx;
  std::shared_ptr<const CorePipelines> core;
  const PerPixelPipelines* per_pixel = nullptr;
};

bool acquire(benchmark::State& state, Gpu& g) {
  auto core = shared_core_pipelines();
  if (!core) {
    state.SkipWithError(core.error().c_str());
    return false;
  }
  auto per_pixel = shared_per_pixel_pipelines();
  if (!per_pixel) {
    state.SkipWithError(per_pixel.error().c_str());
    return false;
  }
  g.ctx = *shared_gpu_context();
  g.core = *core;
  g.per_pixel = *per_pixel;
  return true;
}

std::vector<uint8_t> frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  return px;
}

// One build of the pipeline registry from the editor's table on the shared context: what
// the first GPU effect of a process waits for when the start-up warm-up did not run. While
// the objects of a build are alive the device answers a second build of the same table
// from them, so this benchmark comes first, before any pass builds the shared registry.
void BM_PipelineRegistryBuild(benchmark::State& state) {
  auto ctx = shared_gpu_context();
  if (!ctx) {
    state.SkipWithError(ctx.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto registry = build_pipeline_registry_from(**ctx, effect_group_table());
    if (!registry || !(*registry)->unavailable_groups.empty()) {
      state.SkipWithError("a pipeline group was rejected");
      return;
    }
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_PipelineRegistryBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reads a resident frame back (the staging buffer comes from the pool after the first run).
void BM_LayerReadback(benchmark::State& state) {
  Gpu g;
  if (!acquire(state, g)) return;
  const uint32_t w = kSmoke ? 64 : static_cast<uint32_t>(state.range(0));
  const uint32_t h = kSmoke ? 64 : static_cast<uint32_t>(state.range(1));
  LayerBuffer buffer = upload_layer_buffer(*g.ctx, frame(w, h));
  for (auto _ : state) {
    auto read = read_back_layer_buffer(*g.ctx, buffer, buffer.size(), w, h);
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(read->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_LayerReadback)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// 32 inversions of a frame, then one readback: in one resident batch (one submission) or as
// 32 standalone passes (32 submissions). The small frame shows the cost of submissions.
void per_pixel_chain(benchmark::State& state, bool batched) {
  Gpu g;
  if (!acquire(state, g)) return;
  const uint32_t w = kSmoke ? 64 : static_cast<uint32_t>(state.range(0));
  const uint32_t h = kSmoke ? 64 : static_cast<uint32_t>(state.range(1));
  PerPixelParams invert = per_pixel_params(KernelId::KERNEL_FILTER, w, h);
  LayerBuffer source = upload_layer_buffer(*g.ctx, frame(w, h));
  for (auto _ : state) {
    LayerBuffer f = source;
    if (batched) {
      ResidentBatch batch;
      for (int i = 0; i < 32; ++i) {
        f = encode_per_pixel_resident(*g.per_pixel, *g.ctx, batch, invert, f);
      }
    } else {
      for (int i = 0; i < 32; ++i) {
        f = encode_per_pixel_standalone(*g.per_pixel, *g.ctx, invert, f);
      }
    }
    auto read = read_back_layer_buffer(*g.ctx, f, f.size(), w, h);
    benchmark::DoNotOptimize(read);
  }
}
void BM_PerPixel32Batched(benchmark::State& state) { per_pixel_chain(state, true); }
void BM_PerPixel32Standalone(benchmark::State& state) { per_pixel_chain(state, false); }
BENCHMARK(BM_PerPixel32Batched)->Args({1920, 1080})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerPixel32Standalone)
    ->Args({1920, 1080})
    ->Args({256, 256})
    ->Unit(benchmark::kMillisecond);

// Separable Gaussian blur of a 1080p frame with radius r: two GPU passes and the readback,
// against the CPU path's two convolution passes.
void BM_SeparableBlurGpu(benchmark::State& state) {
  Gpu g;
  if (!acquire(state, g)) return;
  const uint32_t w = kSmoke ? 64 : 1920, h = kSmoke ? 64 : 1080;
  const uint32_t r = static_cast<uint32_t>(state.range(0));
  const auto weights = quorvane::effects::runtime::gaussian_kernel_1d(static_cast<int32_t>(r));
  LayerBuffer source = upload_layer_buffer(*g.ctx, frame(w, h));
  for (auto _ : state) {
    LayerBuffer a = encode_rgba_blur_pass(g.core->rgba_blur, *g.ctx, {w, h, r, 0}, source, weights);
    LayerBuffer b = encode_rgba_blur_pass(g.core->rgba_blur, *g.ctx, {w, h, r, 1}, a, weights);
    auto read = read_back_layer_buffer(*g.ctx, b, b.size(), w, h);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_SeparableBlurGpu)->Arg(4)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_SeparableBlurCpu(benchmark::State& state) {
  const uint32_t w = kSmoke ? 64 : 1920, h = kSmoke ? 64 : 1080;
  const auto r = static_cast<int32_t>(state.range(0));
  const auto weights = quorvane::effects::runtime::gaussian_kernel_1d(r);
  const auto source = frame(w, h);
  for (auto _ : state) {
    auto a = quorvane::effects::runtime::convolution_kernel_a(source, w, h, weights);
    auto b = quorvane::effects::runtime::convolution_kernel_b(a, w, h, weights);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_SeparableBlurCpu)->Arg(4)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
