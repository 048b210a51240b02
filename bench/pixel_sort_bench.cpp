// deps: qv_effects_pixel_sort qv_effects_triangulation qv_effects_runtime
// The pixel sort on a 3840 x 2160 frame: a full row sort by brightness (every row one
// interval) and the linearSpiral mode, each as the whole effect without antialiasing,
// beside a naive baseline that sorts every row with std::stable_sort on a key computed in
// the comparison; and the triangulation of 10^4 points on that frame (sampling, Delaunay,
// rendering). The field-traced modes (perlin noise and the image isophotes, dense
// streamlines with 40 px pieces) and the authored ribbon (10 % wide) run the same way.
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "effects/pixel_sort/pixel_sort.h"
#include "effects/triangulation/triangulation.h"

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

BENCHMARK(BM_row_sort_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_spiral_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_perlin_field_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_image_isophote_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_spline_ribbon_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_naive_row_stable_sort_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
BENCHMARK(BM_triangulation_10k_points_4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_delaunay_10k_points)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

}  // namespace

BENCHMARK_MAIN();
