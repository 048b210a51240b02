// deps: qv_commands
// Palette extraction on a 3840 x 2160 frame: k-means with 256 colours (the largest palette,
// 24 Lloyd iterations at most over the ~98k-pixel subsample) and the median cut.
// QV_BENCH_SMOKE=1 shrinks the frame for the smoke run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_support.h"
#include "commands/palette.h"

namespace {

using namespace quorvane;

std::vector<uint8_t> photo_like_frame(uint32_t w, uint32_t h) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &v[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255) / w + (rng() & 15));
      p[1] = static_cast<uint8_t>((y * 255) / h + (rng() & 15));
      p[2] = static_cast<uint8_t>(((x + y) * 127) / (w + h) + (rng() & 31));
      p[3] = 255;
    }
  }
  return v;
}

void BM_Palette(benchmark::State& state, const char* method, uint32_t count) {
  const uint32_t w = bench::dimension(3840), h = bench::dimension(2160);
  const auto frame = photo_like_frame(w, h);
  for (auto _ : state) {
    auto palette = commands::extract_palette(frame, w, h, count, method);
    if (!palette) state.SkipWithError("palette failed");
    benchmark::DoNotOptimize(palette);
  }
}
BENCHMARK_CAPTURE(BM_Palette, kmeans_256_4k, "kmeans", 256u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Palette, median_cut_256_4k, "median", 256u)->Unit(benchmark::kMillisecond);

}  // namespace
