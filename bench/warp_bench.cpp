// deps: qv_effects_distortion qv_effects_transform qv_effects_puppet_warp qv_effects_texture_displacement qv_effects_runtime qv_gpu
// The warp and geometry paths at 4K (3840 x 2160 RGBA8): every distortion mode as its CPU
// kernel on the worker pool (resolution included), a tilted, turned crop, a rotated translate
// on the CPU and as the GPU translate pass, the texture displacement over an uploaded map
// as its GPU pass, the resolution's nearest resize on the GPU, and the puppet warp's mesh
// build (triangulation, deformation, depth order) with 1000 pins given (the warp uses the
// first 32). The GPU cases run on the software Vulkan driver and include the upload and the
// readback. QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "effects/distortion/distortion_kernel.h"
#include "effects/puppet_warp/puppet_warp_mesh.h"
#include "effects/runtime/module_frame.h"
#include "effects/texture_displacement/texture_displacement.h"
#include "effects/transform/crop.h"
#include "effects/transform/resolution.h"
#include "effects/transform/translate.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/translate/translate_pass.h"
#include "gpu/warp/warp_pass.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

// Initialised at namespace scope for the call's effect, which so comes before main and before a
// benchmark body can ask for the shared GPU context.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

// Callers pass W() and H() beside frame(), which is built only once, so both must give the same
// answer for the whole run.
uint32_t W() {
  return dimension(3840);
}
uint32_t H() {
  return dimension(2160);
}

// Built on the first call and shared read-only afterwards. The CPU benchmarks take it before their
// loops and the GPU ones make an untimed pass first, so its making stays out of the timings.
const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

// `lens` is empty except for dimension_lens. The parameters are resolved once, before the loop, so
// an iteration holds the row kernels and the making of the output buffer.
void BM_Distortion(benchmark::State& state, std::string type, std::string lens) {
  fx::DistortionParameters p;
  p.distortionType = type;
  p.dimensionLensMode = lens;
  p.edgeMode = "mirror";
  const auto& src = frame();
  const auto r = fx::distortion_resident_params(p, W(), H()).value();
  for (auto _ : state) {
    // Rows can run on several threads at once: each call gets its own span `o` and shares src and
    // r, which do not change during the run. A kernel that wrote outside its row would race with
    // its neighbours.
    auto out = quorvane::effects::runtime::run_cpu_rows(W(), H(), [&](uint32_t row, std::span<uint8_t> o) {
      fx::distortion_kernel(row, o, src, W(), H(), r);
    });
    benchmark::DoNotOptimize(out.data());
  }
  // Items are pixels: at full size one iteration counts 3840 x 2160 = 8,294,400, so the reported
  // rate is pixels a second.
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
  // The output's size comes from the crop geometry, not from W() and H(), so the rate counts the
  // pixels written rather than those of the source.
  state.SetItemsProcessed(state.iterations() * int64_t{g.out_width} * g.out_height);
}

// Shared by the CPU and the GPU benchmark, so that their times compare the same move; a change
// here shifts both.
fx::TranslateParameters translate_params() {
  fx::TranslateParameters p;
  p.transform.translate = {0.55f, 0.45f};
  p.transform.rotate = 23;
  p.transform.scale = {0.8f, 0.8f};
  p.boundary = "mirror";
  return p;
}

void BM_Translate(benchmark::State& state) {
  const auto p = translate_params();
  const auto& src = frame();
  for (auto _ : state) {
    auto out = fx::translate_layer(src, W(), H(), W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{W()} * H());
}

// On false the benchmark is already marked as skipped, and the caller must return before it
// touches the GPU: the value() on the shared context counts on a device being there.
bool gpu_ready(benchmark::State& state) {
  if (quorvane::gpu::gpu_context_available()) return true;
  state.SkipWithError("no GPU device");
  return false;
}

void BM_TranslatePassGpu(benchmark::State& state) {
  namespace qg = quorvane::gpu;
  if (!gpu_ready(state)) return;
  const auto context = qg::shared_gpu_context().value();
  const auto pipeline = qg::shared_translate_pipeline();
  if (!pipeline) {
    state.SkipWithError(pipeline.error().c_str());
    return;
  }
  const auto block = fx::translate_kernel_params(translate_params(), W(), H(), W(), H()).value();
  (void)qg::read_back_layer_buffer(*context, qg::encode_translate(**pipeline, *context, block,
                                                                  qg::upload_layer_buffer(*context, frame())),
                                   uint64_t{W()} * H() * 4, W(), H());  // the first dispatch compiles
  // Each round uploads the frame again and ends with the bytes back in host memory; without the
  // read-back the clock could stop with the pass only encoded.
  for (auto _ : state) {
    const qg::LayerBuffer in = qg::upload_layer_buffer(*context, frame());
    const qg::LayerBuffer out = qg::encode_translate(**pipeline, *context, block, in);
    auto bytes = qg::read_back_layer_buffer(*context, out, out.size(), W(), H());
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{W()} * H());
}

void BM_TextureDisplacementAssetGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const uint32_t mw = 512, mh = 512;
  const std::vector<uint8_t> map = quorvane::bench::photo_like_frame(mw, mh, 26);
  fx::TextureDisplacementParameters p;
  p.mapSource = "asset";
  p.displaceMode = "gradient";
  p.smoothing = 2;
  p.smoothingUnit = "px";
  const auto r = fx::resolve_texture_displacement_params(p, W(), H()).value();
  auto block = fx::pack_texture_displacement_kernel_params(r, W(), H());
  // The packing is given the frame's size but not the map's, so the map's 512 x 512 is filled in
  // afterwards. `bytes` below is a view of this block, not a copy: the block must be complete
  // before the first run and outlive the loop.
  block.params_g = {float(mw), float(mh), 0, 0};
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block));
  if (!quorvane::gpu::run_texture_displacement_asset(bytes, frame(), W(), H(), map, mw, mh)) {
    state.SkipWithError("GPU texture displacement failed");  // compiled outside the timing
    return;
  }
  for (auto _ : state) {
    auto out = quorvane::gpu::run_texture_displacement_asset(bytes, frame(), W(), H(), map, mw, mh);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{W()} * H());
}

void BM_ResolutionNearest(benchmark::State& state) {
  fx::ResolutionParameters p;
  p.filter = "nearest";
  p.percentage = 0.5f;
  (void)fx::apply_resolution(frame(), W(), H(), W(), H(), p, 1.0f);  // the first dispatch compiles
  for (auto _ : state) {
    auto out = fx::apply_resolution(frame(), W(), H(), W(), H(), p, 1.0f);
    benchmark::DoNotOptimize(out->bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{W()} * H());
}

void BM_PuppetMesh(benchmark::State& state) {
  fx::PuppetWarpParameters p;
  // The fixed seed gives the same pins on every run, so the times of two runs stay comparable. The
  // unsigned arithmetic wraps at 32 bits by design of the generator.
  uint32_t s = 99;
  for (int i = 0; i < 1000; ++i) {
    fx::PuppetPin pin;
    pin.id = std::to_string(i);
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits, which a float holds exactly, over 2^24 give a value from 0 up to but not
    // including 1. For the first pin s becomes 99 * 1664525 + 1013904223 = 1178692198, s >> 8 is
    // 4604266, and restX is about 0.2744.
    pin.restX = float(s >> 8) / float(1 << 24);
    s = s * 1664525u + 1013904223u;
    pin.restY = float(s >> 8) / float(1 << 24);
    // Every pin moves by the same small offset from its rest position, so the first pin's x is
    // about 0.2844.
    pin.x = pin.restX + 0.01f;
    pin.y = pin.restY - 0.01f;
    // Depths run 0 to 4 and repeat, so the depth ordering meets many ties.
    pin.depth = float(i % 5);
    p.pins.push_back(pin);
  }
  // No frame is read or warped here; the call takes only the pins and the frame's size, and no
  // item count is set, so the result is a plain time.
  for (auto _ : state) {
    auto in = fx::puppet_warp_resident_params(p, W(), H());
    benchmark::DoNotOptimize(in->triangles.data());
  }
}

// Pairs of distortion type and lens mode. dimension_lens stands here once for each lens; the
// second string also keeps those benchmark names apart.
const char* const kModes[][2] = {
    {"wave", ""},          {"ripple", ""},         {"bulge", ""},
    {"swirl", ""},         {"pinch", ""},          {"fisheye", ""},
    {"twirl", ""},         {"kaleidoscope", ""},   {"dimension_lens", "dimension"},
    {"starburst", ""},     {"phoenix_flow", ""},   {"prismatic_refraction", ""},
    {"heat_mirage", ""},   {"liquid_glass", ""},   {"dimension_lens", "observer"},
    {"dimension_lens", "spoon"}, {"spectral_tear", ""}, {"spectral_smear", ""}};

// The initialiser runs before main, so the benchmarks are registered by the time the library looks
// for them. The iteration counts are set by hand, so the library does not choose its own.
const bool registered = [] {
  for (const auto& m : kModes) {
    // A lens mode is appended with an underscore: "wave" gives BM_Distortion/wave, and
    // "dimension_lens" with "spoon" gives BM_Distortion/dimension_lens_spoon.
    std::string name = std::string("BM_Distortion/") + m[0] + (m[1][0] ? std::string("_") + m[1] : "");
    benchmark::RegisterBenchmark(name.c_str(), BM_Distortion, std::string(m[0]), std::string(m[1]))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations(3));
  }
  benchmark::RegisterBenchmark("BM_Crop", BM_Crop)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
  benchmark::RegisterBenchmark("BM_Translate", BM_Translate)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
  benchmark::RegisterBenchmark("BM_TranslatePassGpu", BM_TranslatePassGpu)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(3));
  benchmark::RegisterBenchmark("BM_TextureDisplacementAssetGpu", BM_TextureDisplacementAssetGpu)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(3));
  benchmark::RegisterBenchmark("BM_ResolutionNearest", BM_ResolutionNearest)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(3));
  // The 1000 in the name repeats the loop bound in BM_PuppetMesh; change them together.
  benchmark::RegisterBenchmark("BM_PuppetMesh_1000pins", BM_PuppetMesh)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(5));
  return true;
}();

}  // namespace
