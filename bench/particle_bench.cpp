// deps: qv_effects_particle qv_effects_runtime qv_gpu
// A particle-count sweep of the pixel scatter, where every pixel is one particle: frames of
// 0.25, 1, 2 and 4 million pixels (16:9) through the GPU passes on the software Vulkan driver
// (upload, clear, scatter, resolve, readback) and through the CPU scatter, CPU bytes to CPU
// bytes; and the pyro spark shower on a 1920 x 1080 frame at densities 0.1 to 1 (the share
// of cells that emit); the particle simulation renderer (instanced quads into a half-float
// layer, then the composite) for every simulation mode at 1920 x 1080, and a particle-count
// sweep of sand by density. QV_BENCH_SMOKE=1 shrinks the frames and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "effects/particle/particle.h"
#include "effects/particle/particle_resolve.h"
#include "effects/particle/pixel_scatter.h"
#include "gpu/context/gpu_context.h"

namespace {

namespace ep = quorvane::effects::particle;
namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

uint32_t W() {
  return dimension(1920);
}
uint32_t H() {
  return dimension(1080);
}

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

// range(0): the frame width; the height is 9 / 16 of it.
void run_scatter(benchmark::State& state, bool gpu) {
  if (gpu && !quorvane::gpu::gpu_context_available()) {
    state.SkipWithError("no GPU context");
    return;
  }
  const auto w = dimension(static_cast<unsigned>(state.range(0)));
  const auto h = dimension(static_cast<unsigned>(state.range(0) * 9 / 16));
  const std::vector<uint8_t> px = quorvane::bench::photo_like_frame(w, h);
  const fx::ParticleParameters p;
  const auto block = ep::particle_kernel_params(ep::scatter_resident_input(p), w, h);
  for (auto _ : state) {
    auto out = gpu ? ep::apply_particle(px, w, h, p) : ep::cpu_pixel_scatter(px, block);
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["particles"] = static_cast<double>(w) * h;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w) * h);
}

void BM_ScatterGpu(benchmark::State& state) {
  run_scatter(state, true);
}
void BM_ScatterCpu(benchmark::State& state) {
  run_scatter(state, false);
}
// 0.25, 1, 2 and 4 million pixels.
void particle_counts(benchmark::internal::Benchmark* b) {
  for (int w : {672, 1328, 1888, 2672}) b->Arg(w);
  b->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
}
BENCHMARK(BM_ScatterGpu)->Apply(particle_counts);
BENCHMARK(BM_ScatterCpu)->Apply(particle_counts);

// range(0): density in percent.
void BM_SparkShowerSweep(benchmark::State& state) {
  if (!quorvane::gpu::gpu_context_available()) {
    state.SkipWithError("no GPU context");
    return;
  }
  fx::ParticleParameters p;
  p.effectType = "pyro";
  p.pyroPattern = "spark_shower";
  p.density = static_cast<float>(state.range(0)) / 100.0f;
  p.phase = 0.4f;
  for (auto _ : state) {
    auto out = ep::apply_particle(frame(), W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_SparkShowerSweep)
    ->Arg(10)
    ->Arg(40)
    ->Arg(70)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(5));

// range(0): the index of the simulation mode in kSimulationModes.
constexpr const char* kSimulationModes[] = {
    "sand",  "quantum", "flow",         "embers",           "dust",           "field",
    "cymatic_sand", "weather", "emitters", "trails", "magnetic_filings", "faraday_liquid",
    "stipple_fields"};

void run_simulation(benchmark::State& state, const fx::ParticleParameters& p) {
  if (!quorvane::gpu::gpu_context_available()) {
    state.SkipWithError("no GPU context");
    return;
  }
  for (auto _ : state) {
    auto out = ep::apply_particle(frame(), W(), H(), p);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  const auto block = ep::particle_system_params(p, W(), H());
  state.counters["instances"] = static_cast<double>(quorvane::gpu::particle_instance_count(block));
}

void BM_SimulationMode(benchmark::State& state) {
  fx::ParticleParameters p;
  p.effectType = kSimulationModes[state.range(0)];
  p.phase = 0.4f;
  state.SetLabel(p.effectType);
  run_simulation(state, p);
}
BENCHMARK(BM_SimulationMode)
    ->DenseRange(0, 12)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(3));

// range(0): density in percent (the share of grid cells admitted).
void BM_SandDensitySweep(benchmark::State& state) {
  fx::ParticleParameters p;
  p.effectType = "sand";
  p.density = static_cast<float>(state.range(0)) / 100.0f;
  p.phase = 0.4f;
  run_simulation(state, p);
}
BENCHMARK(BM_SandDensitySweep)
    ->Arg(10)
    ->Arg(40)
    ->Arg(70)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(3));

}  // namespace
