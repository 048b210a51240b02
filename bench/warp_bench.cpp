// deps: qv_effects_distortion qv_effects_transform qv_effects_puppet_warp qv_effects_runtime
// The warp and geometry CPU paths at 4K (3840 x 2160 RGBA8): every distortion mode through
// its apply function (resolution and the nearest-sampling kernel on the worker pool), a
// tilted, turned crop, and the puppet warp's mesh build (triangulation, deformation, depth
// order) with 1000 pins given (the warp uses the first 32). QV_BENCH_SMOKE=1 shrinks the
// frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "effects/distortion/distortion_kernel.h"
#include "effects/puppet_warp/puppet_warp_mesh.h"
#include "effects/transform/crop.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

uint32_t W() {
  return dimension(3840);
}
uint32_t H() {
  return dimension(2160);
}

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

void BM_Distortion(benchmark::State& state, std::string type, std::string lens) {
  fx::DistortionParameters p;
  p.distortionType = type;
  p.dimensionLensMode = lens;
  p.edgeMode = "mirror";
  const auto& src = frame();
  for (auto _ : state) {
    auto out = fx::apply_distortion(src, W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{W()} * H());
}

void BM_Crop(benchmark::State& state) {
  fx::CropParameters p;
  p.transform.rotate = 17;
  p.transform.scale = {0.8f, 0.7f};
  p.canvasRotate = fx::CanvasRotation::cw90;
  const auto& src = frame();
  const auto g = fx::crop_geometry(p, W(), H());
  for (auto _ : state) {
    auto out = fx::crop_kernel(src, W(), H(), g);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{g.out_width} * g.out_height);
}

void BM_PuppetMesh(benchmark::State& state) {
  fx::PuppetWarpParameters p;
  uint32_t s = 99;
  for (int i = 0; i < 1000; ++i) {
    fx::PuppetPin pin;
    pin.id = std::to_string(i);
    s = s * 1664525u + 1013904223u;
    pin.restX = float(s >> 8) / float(1 << 24);
    s = s * 1664525u + 1013904223u;
    pin.restY = float(s >> 8) / float(1 << 24);
    pin.x = pin.restX + 0.01f;
    pin.y = pin.restY - 0.01f;
    pin.depth = float(i % 5);
    p.pins.push_back(pin);
  }
  for (auto _ : state) {
    auto in = fx::puppet_warp_resident_params(p, W(), H());
    benchmark::DoNotOptimize(in->triangles.data());
  }
}

const char* const kModes[][2] = {
    {"wave", ""},          {"ripple", ""},         {"bulge", ""},
    {"swirl", ""},         {"pinch", ""},          {"fisheye", ""},
    {"twirl", ""},         {"kaleidoscope", ""},   {"dimension_lens", "dimension"},
    {"starburst", ""},     {"phoenix_flow", ""},   {"prismatic_refraction", ""},
    {"heat_mirage", ""},   {"liquid_glass", ""},   {"dimension_lens", "observer"},
    {"dimension_lens", "spoon"}, {"spectral_tear", ""}, {"spectral_smear", ""}};

const bool registered = [] {
  for (const auto& m : kModes) {
    std::string name = std::string("BM_Distortion/") + m[0] + (m[1][0] ? std::string("_") + m[1] : "");
    benchmark::RegisterBenchmark(name.c_str(), BM_Distortion, std::string(m[0]), std::string(m[1]))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations(3));
  }
  benchmark::RegisterBenchmark("BM_Crop", BM_Crop)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
  benchmark::RegisterBenchmark("BM_PuppetMesh_1000pins", BM_PuppetMesh)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(5));
  return true;
}();

}  // namespace
