// deps: qv_effects_dither qv_effects_runtime
// Dither at 3840 x 2160 on the CPU path. Floyd-Steinberg onto the 16 colours of the pico8
// palette, in process, against ImageMagick's Floyd-Steinberg remap (MagickCore) onto the
// same colours; both sides run on one thread and only the dither call is timed. Ordered
// dither (bayer4, two levels) against a plain memcpy of the same frame. Modulated diffuse
// (30 degrees, eight levels) as the CPU march and as the GPU pass of one invocation per
// sheared line on the software Vulkan driver (readback included; skipped without a device).
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <magick/MagickCore.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "effects/dither/dither.h"
#include "effects/dither/dither_gpu.h"
#include "gpu/context/gpu_context.h"
#include "effects/shared/builtin_palettes.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

uint32_t W() {
  return dimension(3840);
}
uint32_t H() {
  return dimension(2160);
}

// Smooth gradients with some noise, like a photograph.
const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t{W()} * H() * 4);
    uint32_t s = 12345;
    for (uint32_t y = 0; y < H(); ++y) {
      for (uint32_t x = 0; x < W(); ++x) {
        s = s * 1664525u + 1013904223u;
        const int n = static_cast<int>(s >> 28) - 8;
        uint8_t* p = &v[(size_t{y} * W() + x) * 4];
        p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(x * 255 / W()) + n, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(y * 255 / H()) + n, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>((x ^ y) % 64) - 32 + n, 0, 255));
        p[3] = 255;
      }
    }
    return v;
  }();
  return px;
}

fx::DitherParameters floyd_params() {
  fx::DitherParameters p;
  p.method = "error_diffusion";
  p.kernel = "floyd_steinberg";
  p.serpentine = false;
  p.quantMode = "palette";
  p.palette = "pico8";
  p.distanceMode = "rgb";
  return p;
}

const fx::DitherGpuHooks kCpuOnly{[] { return false; }, nullptr, nullptr};

void BM_FloydSteinberg4K(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  fx::set_dither_gpu_hooks(&kCpuOnly);
  const auto& px = frame();
  const fx::DitherParameters p = floyd_params();
  for (auto _ : state) {
    auto out = fx::apply_dither(px, W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_FloydSteinberg4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_ImageMagickFloydSteinberg4K(benchmark::State& state) {
  MagickCoreGenesis(nullptr, MagickFalse);
  SetMagickResourceLimit(ThreadResource, 1);
  ExceptionInfo* ex = AcquireExceptionInfo();
  const auto& px = frame();
  const auto palette = fx::builtin_palette_by_id("pico8").value();
  Image* remap = ConstituteImage(palette.size(), 1, "RGB", CharPixel, palette.data(), ex);
  QuantizeInfo* qi = AcquireQuantizeInfo(nullptr);
  qi->dither_method = FloydSteinbergDitherMethod;
  for (auto _ : state) {
    state.PauseTiming();
    Image* image = ConstituteImage(W(), H(), "RGBA", CharPixel, px.data(), ex);
    state.ResumeTiming();
    RemapImage(qi, image, remap);
    state.PauseTiming();
    DestroyImage(image);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
  DestroyQuantizeInfo(qi);
  DestroyImage(remap);
  DestroyExceptionInfo(ex);
}
BENCHMARK(BM_ImageMagickFloydSteinberg4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_Ordered4K(benchmark::State& state) {
  fx::set_dither_gpu_hooks(&kCpuOnly);
  const auto& px = frame();
  fx::DitherParameters p;
  p.method = "ordered";
  p.pattern = "bayer4";
  for (auto _ : state) {
    auto out = fx::apply_dither(px, W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_Ordered4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

void BM_Memcpy4K(benchmark::State& state) {
  const auto& px = frame();
  for (auto _ : state) {
    std::vector<uint8_t> out(px.size());
    std::memcpy(out.data(), px.data(), px.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_Memcpy4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

fx::DitherParameters modulated_params() {
  fx::DitherParameters p;
  p.method = "modulated_diffuse";
  p.diffuseAngle = 30;
  p.levels = 8;
  return p;
}

void BM_ModulatedDiffuseCpu4K(benchmark::State& state) {
  fx::set_dither_gpu_hooks(&kCpuOnly);
  const auto& px = frame();
  const fx::DitherParameters p = modulated_params();
  for (auto _ : state) {
    auto out = fx::apply_dither(px, W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_ModulatedDiffuseCpu4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

void BM_ModulatedDiffuseGpu4K(benchmark::State& state) {
  if (!quorvane::gpu::gpu_context_available()) {
    state.SkipWithError("no GPU device");
    return;
  }
  const auto& px = frame();
  const fx::DitherParameters p = modulated_params();
  if (!fx::gpu_modulated_diffuse_frame(px, W(), H(), p)) {  // the program compiles outside the timing
    state.SkipWithError("GPU modulated diffuse failed");
    return;
  }
  for (auto _ : state) {
    auto out = fx::gpu_modulated_diffuse_frame(px, W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_ModulatedDiffuseGpu4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

}  // namespace
