// deps: qv_effects_vignette qv_effects_film_grain qv_effects_noise qv_effects_halftone qv_effects_compression qv_effects_screens qv_effects_airbrush qv_effects_mosaic qv_gpu
// The stylise effects on a 3840 x 2160 frame: the vignette CPU kernel, the noise CPU kernel
// (the fallback of its GPU pass), film grain through the shared per-pixel GPU program, the
// halftone print pass in CMYK, and the compression artefacts' JPEG round trip; and the
// screens CRT chain (every CRT stage on) on a 1920 x 1080 frame; the airbrush on the CPU at
// 3840 x 2160 and its GPU chain at 1920 x 1080; the mosaic's tile relief pass at 1920 x 1080.
// The GPU runs on the machine's Vulkan driver (Mesa's lavapipe from scripts/setup when no other is
// chosen), which runs on the CPU: those figures show the GPU path's overheads, not a GPU's
// speed. QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench_support.h"
#include "effects/airbrush/airbrush.h"
#include "effects/compression/compression.h"
#include "effects/film_grain/film_grain.h"
#include "effects/halftone/halftone.h"
#include "effects/mosaic/mosaic.h"
#include "effects/noise/noise.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "effects/screens/screens.h"
#include "effects/vignette/vignette.h"
#include "gpu/context/gpu_context.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

uint32_t W() { return dimension(3840); }
uint32_t H() { return dimension(2160); }

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

bool gpu_ready(benchmark::State& state) {
  auto context = quorvane::gpu::shared_gpu_context();
  if (!context) state.SkipWithError(context.error().c_str());
  return static_cast<bool>(context);
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame().size()));
}

void BM_Vignette4kCpu(benchmark::State& state) {
  fx::VignetteParameters p;
  p.vignetteShape = "circle";
  for (auto _ : state) {
    auto out = fx::run_vignette(frame(), W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  set_bytes(state);
}
BENCHMARK(BM_Vignette4kCpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_Noise4kCpu(benchmark::State& state) {
  fx::NoiseParameters p;
  p.noiseType = "gaussian";
  p.noiseScale = 4.0f;
  p.noiseScaleUnit = "px";
  const fx::NoiseResolved v = fx::noise_resident_params(p, W(), H());
  const size_t row = size_t{W()} * 4;
  for (auto _ : state) {
    auto out = fx::runtime::run_cpu_rows(W(), H(), [&](uint32_t y, std::span<uint8_t> r) {
      std::memcpy(r.data(), frame().data() + y * row, row);
      fx::noise_row(v, W(), y, r);
    });
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_Noise4kCpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_FilmGrain4kGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  fx::runtime::install_gpu_per_pixel_pass();
  fx::FilmGrainParameters p;
  p.intensity = 0.3f;
  for (auto _ : state) {
    auto out = fx::run_film_grain(frame(), W(), H(), p);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  set_bytes(state);
}
BENCHMARK(BM_FilmGrain4kGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_HalftoneCmyk4kGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  fx::HalftoneParameters p;
  p.printColorMode = "cmyk";
  for (auto _ : state) {
    auto out = fx::run_halftone(frame(), W(), H(), p, 4);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  set_bytes(state);
}
BENCHMARK(BM_HalftoneCmyk4kGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

void BM_CompressionChromaDrift4k(benchmark::State& state) {
  fx::CompressionArtifactParameters p;
  p.preset = "chroma_drift";
  for (auto _ : state) {
    auto out = fx::apply_compression(frame(), W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  set_bytes(state);
}
BENCHMARK(BM_CompressionChromaDrift4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

void BM_ScreensCrt1080pGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const uint32_t w = dimension(1920), h = dimension(1080);
  static const std::vector<uint8_t> hd = quorvane::bench::photo_like_frame(w, h);
  fx::ScreensParameters p;
  p.convergence = 0.1f;  // with the defaults' geometry, mask, scanlines, bloom and post
  for (auto _ : state) {
    auto out = fx::run_screens(hd, w, h, p);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(hd.size()));
}
BENCHMARK(BM_ScreensCrt1080pGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_Airbrush4kCpu(benchmark::State& state) {
  fx::AirbrushParameters p;  // radius 1.4 % and glow radius 2.4 % of the shorter side
  for (auto _ : state) {
    auto out = fx::apply_airbrush_cpu(frame(), W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  set_bytes(state);
}
BENCHMARK(BM_Airbrush4kCpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

// The GPU chain (masks, softened copy, glow levels, composite) with upload and readback.
void BM_Airbrush1080pGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const uint32_t w = dimension(1920), h = dimension(1080);
  static const std::vector<uint8_t> hd = quorvane::bench::photo_like_frame(w, h);
  fx::AirbrushParameters p;
  if (auto warm = fx::apply_airbrush(hd, w, h, p); !warm) {  // the programs' first compile
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = fx::apply_airbrush(hd, w, h, p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(hd.size()));
}
BENCHMARK(BM_Airbrush1080pGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_Mosaic1080pGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const uint32_t w = dimension(1920), h = dimension(1080);
  static const std::vector<uint8_t> hd = quorvane::bench::photo_like_frame(w, h);
  fx::MosaicParameters p;
  p.tilePattern = "hex";
  if (auto warm = fx::run_mosaic(hd, w, h, p); !warm) {  // the program's first compile
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = fx::run_mosaic(hd, w, h, p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(hd.size()));
}
BENCHMARK(BM_Mosaic1080pGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

}  // namespace
