// deps: qv_effects_pixel_sort qv_effects_triangulation qv_effects_runtime
// The pixel sort on a 3840 x 2160 frame: a full row sort by brightness (every row one
// interval) and the linearSpiral mode, each as the whole effect without antialiasing,
// beside a naive baseline that sorts every row with std::stable_sort on a key computed in
// the comparison; and the triangulation of 10^4 points on that frame (sampling, Delaunay,
// rendering). The field-traced modes (perlin noise and the image isophotes, dense
// streamlines with 40 px pieces) and the authored ribbon (10 % wide) run the same way.
// The GPU streamline lane (partner field, keys and the odd-even compare-swap along the
// field, on a 1920 x 1080 frame already on the GPU, read back) and the resident pixel sort
// with its path antialiasing run on the machine's Vulkan driver (Mesa's lavapipe from
// scripts/setup when no other driver is chosen: these figures show the lane's pass and
// readback overheads on the CPU, not a GPU's speed).
// QV_BENCH_SMOKE=1 shrinks the frames and runs each once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "effects/pixel_sort/field_lane.h"
#include "effects/pixel_sort/pixel_sort.h"
#include "effects/pixel_sort/sort_keys.h"
#include "effects/triangulation/triangulation.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

uint32_t W() { return dimension(3840); }
uint32_t H() { return dimension(2160); }

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H(), 26);
  return f;
}

fx::PixelSortParameters whole_rows(const char* mode) {
  fx::PixelSortParameters p;
  p.pathMode = mode;
  p.intervalMode = "all";
  p.maxLength = 100;  // percent of the longest path: each path is one interval
  p.pathAntialias = 0;
  p.quantity = 100;
  p.fieldScale = 5;
  p.fieldScaleUnit = "%";
  p.fieldOctaves = 3;
  p.wavelength = 40;
  p.sourceBlur = 2;
  p.pathWidth = 10;
  p.pathWidthUnit = "%";
  p.pathControl1X = 0.3f;
  p.pathControl1Y = 0.1f;
  fx::complete_pixel_sort_parameters(p, static_cast<int32_t>(W()), static_cast<int32_t>(H()));
  return p;
}

void run_effect(benchmark::State& state, const char* mode) {
  const auto& src = frame();
  const fx::PixelSortParameters p = whole_rows(mode);
  for (auto _ : state) {
    auto out = fx::apply_pixel_sort(src, p);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(W()) * H());
}

void BM_row_sort_4k(benchmark::State& state) { run_effect(state, "linear"); }
void BM_spiral_4k(benchmark::State& state) { run_effect(state, "linearSpiral"); }
void BM_perlin_field_4k(benchmark::State& state) { run_effect(state, "perlin"); }
void BM_image_isophote_4k(benchmark::State& state) { run_effect(state, "image_isophote"); }
void BM_spline_ribbon_4k(benchmark::State& state) { run_effect(state, "spline"); }

// The baseline: one thread, each row copied out, std::stable_sort by max(R, G, B), written back.
void BM_naive_row_stable_sort_4k(benchmark::State& state) {
  const auto& src = frame();
  for (auto _ : state) {
    std::vector<uint8_t> out = src;
    std::vector<uint32_t> row(W());
    for (uint32_t y = 0; y < H(); ++y) {
      std::memcpy(row.data(), out.data() + static_cast<size_t>(y) * W() * 4, W() * 4);
      std::stable_sort(row.begin(), row.end(), [](uint32_t a, uint32_t b) {
        const auto key = [](uint32_t c) { return std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF}); };
        return key(a) < key(b);
      });
      std::memcpy(out.data() + static_cast<size_t>(y) * W() * 4, row.data(), W() * 4);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(W()) * H());
}

void BM_triangulation_10k_points_4k(benchmark::State& state) {
  const auto& src = frame();
  fx::TriangulationParameters p;
  p.pointCount = quorvane::bench::smoke() ? 200 : 10000;
  for (auto _ : state) {
    auto out = fx::apply_triangulation(src, W(), H(), p);
    benchmark::DoNotOptimize(out->data());
  }
}

void BM_delaunay_10k_points(benchmark::State& state) {
  fx::ChaCha12Rng rng(1);
  const auto pts = fx::uniform_points(rng, W(), H(), quorvane::bench::smoke() ? 200 : 10000);
  for (auto _ : state) {
    auto tr = fx::triangulate_with_corners(pts, W(), H());
    benchmark::DoNotOptimize(tr->triangles.data());
  }
}

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

uint32_t lane_w() { return dimension(1920); }
uint32_t lane_h() { return dimension(1080); }

// A field mode the lane's gate accepts: whole paths, every pixel, one-pixel steps.
fx::PixelSortParameters lane_record(const char* mode, float antialias) {
  fx::PixelSortParameters p;
  p.pathMode = mode;
  p.image_width = static_cast<int32_t>(lane_w());
  p.image_height = static_cast<int32_t>(lane_h());
  p.sortBy = "brightness";
  p.trigger = "brightness";
  p.intervalMode = "all";
  p.intervalLength = 100.0f;
  p.intervalLengthUnit = "%";
  p.quantity = 100.0f;
  p.curveSmoothness = 0.0f;
  p.fieldScale = 12.0f;
  p.pathAntialias = antialias;
  return p;
}

// The lane or the resident entry over the uploaded frame, its result read back.
void run_lane(benchmark::State& state, const char* mode, bool resident) {
  auto ctx = quorvane::gpu::shared_gpu_context();
  if (!ctx) {
    state.SkipWithError(ctx.error().c_str());
    return;
  }
  const uint32_t w = lane_w(), h = lane_h();
  const std::vector<uint8_t> px = quorvane::bench::photo_like_frame(w, h, 26);
  const quorvane::gpu::LayerBuffer input = quorvane::gpu::upload_layer_buffer(**ctx, px);
  const fx::PixelSortParameters p = lane_record(mode, resident ? 40.0f : 0.0f);
  const fx::PixelSortParameters resolved = fx::resolve_pixel_sort_parameters(p);
  for (auto _ : state) {
    auto out = resident ? fx::run_pixel_sort_resident(p, input, w, h)
                        : fx::run_field_pixel_sort_gpu(resolved, input, w, h, std::nullopt);
    if (!out) {
      state.SkipWithError("the lane answered nothing");
      return;
    }
    auto bytes = quorvane::gpu::read_back_layer_buffer(**ctx, *out, out->size(), w, h);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w) * h);
}

void BM_gpu_lane_perlin_1080p(benchmark::State& state) { run_lane(state, "perlin", false); }
void BM_gpu_lane_karman_1080p(benchmark::State& state) { run_lane(state, "karman", false); }
void BM_resident_pixel_sort_antialiased_1080p(benchmark::State& state) { run_lane(state, "flow_obstacle", true); }

BENCHMARK(BM_row_sort_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_spiral_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_perlin_field_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_image_isophote_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_spline_ribbon_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_naive_row_stable_sort_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_triangulation_10k_points_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_delaunay_10k_points)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_gpu_lane_perlin_1080p)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_gpu_lane_karman_1080p)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_resident_pixel_sort_antialiased_1080p)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

}  // namespace

BENCHMARK_MAIN();
