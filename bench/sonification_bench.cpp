// deps: qv_effects_sonification qv_effects_runtime qv_video
// A 4 MP frame (2560 x 1600 RGBA8) through the CPU path of sonification in per-channel
// mode (three planes through FFmpeg, lowpass), with the warm FFmpeg pool and with a process
// of its own per plane; and a 4 MP frame through the GPU scan and filter rack on the software
// Vulkan driver. QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "effects/sonification/sonification.h"
#include "gpu/context/gpu_context.h"
#include "video/sidecar.h"

namespace {

namespace es = quorvane::effects::sonification;
namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

int32_t W() {
  return static_cast<int32_t>(dimension(2560));
}
int32_t H() {
  return static_cast<int32_t>(dimension(1600));
}

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f =
      quorvane::bench::photo_like_frame(static_cast<uint32_t>(W()), static_cast<uint32_t>(H()));
  return f;
}

fx::SonificationParameters lowpass() {
  fx::SonificationParameters p;
  p.effectType = "lowpass";
  p.processingMode = "per_channel";
  return p;
}

void run_cpu(benchmark::State& state, es::FfmpegPool* pool) {
  const auto ffmpeg = quorvane::video::configured_ffmpeg_path();
  for (auto _ : state) {
    auto out = es::apply_sonification_on_cpu(frame(), W(), H(), lowpass(), ffmpeg, pool);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame().size()));
}

void BM_SonificationWarmPool(benchmark::State& state) {
  es::FfmpegPool pool;
  run_cpu(state, &pool);
}
BENCHMARK(BM_SonificationWarmPool)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_SonificationOwnProcess(benchmark::State& state) {
  run_cpu(state, nullptr);
}
BENCHMARK(BM_SonificationOwnProcess)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

void BM_SonificationGpu(benchmark::State& state) {
  if (!quorvane::gpu::gpu_context_available()) {
    state.SkipWithError("no GPU context");
    return;
  }
  fx::SonificationParameters p = lowpass();
  p.scanDirection = 30.0f;
  for (auto _ : state) {
    auto out = es::apply_sonification_effect(frame(), W(), H(), p, std::nullopt, nullptr);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame().size()));
}
BENCHMARK(BM_SonificationGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

}  // namespace
