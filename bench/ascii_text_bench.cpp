// deps: qv_effects_ascii qv_effects_text qv_effects_runtime qv_assets
// The ASCII effect on a 3840 x 2160 frame (glyph atlas built once, then cell statistics and
// glyph compositing), the atlas build alone, and the text effect's layout and raster of a
// 200-glyph text with DejaVu Sans (the layout cache cleared before every run).
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "effects/ascii/ascii.h"
#include "effects/runtime/parallel.h"
#include "effects/text/text_layout.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

uint32_t W() { return dimension(3840); }
uint32_t H() { return dimension(2160); }

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

fx::AsciiParameters ascii_params() {
  fx::AsciiParameters p;
  p.cellSize = 12;
  p.charset = "detailed";
  p.colorMode = "color";
  return p;
}

void BM_AsciiAtlas(benchmark::State& state) {
  const fx::AsciiParameters p = ascii_params();
  for (auto _ : state) benchmark::DoNotOptimize(fx::build_ascii_atlas(p, W(), H()));
}
BENCHMARK(BM_AsciiAtlas)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

// The frame work with the atlas built once outside the loop.
void BM_Ascii4K(benchmark::State& state) {
  const fx::AsciiParameters p = ascii_params();
  const fx::AsciiGlyphAtlas atlas = fx::build_ascii_atlas(p, W(), H());
  const uint32_t cell = atlas.cell;
  const uint32_t cols = (W() + cell - 1) / cell, rows = (H() + cell - 1) / cell;
  const fx::AsciiColours colours{p.fgColor, p.bgColor, p.invert};
  std::vector<uint8_t> out(frame().size());
  const size_t stride = size_t{W()} * 4;
  for (auto _ : state) {
    auto stats = fx::compute_cell_stats(frame(), W(), H(), cell, cols, rows);
    quorvane::effects::runtime::parallel_rows(W(), H(), [&](size_t first, size_t end) {
      for (size_t y = first; y < end; ++y) {
        fx::render_cells(stats, atlas, colours, W(), cols, rows, static_cast<uint32_t>(y),
                         std::span<uint8_t>(out.data() + y * stride, stride));
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Ascii4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(10))->UseRealTime();

// The whole effect, atlas included.
void BM_ApplyAscii4K(benchmark::State& state) {
  const fx::AsciiParameters p = ascii_params();
  for (auto _ : state) benchmark::DoNotOptimize(fx::apply_ascii(frame(), W(), H(), p));
}
BENCHMARK(BM_ApplyAscii4K)->Unit(benchmark::kMillisecond)->Iterations(iterations(10))->UseRealTime();

void BM_TextLayout200Glyphs(benchmark::State& state) {
  fx::TextParameters p;
  p.fontFamily = "DejaVu Sans";
  p.fontSizePx = 32;
  std::string text;
  const std::string words = "The quick brown fox jumps over the lazy dog. ";
  while (text.size() < 200) text += words;
  text.resize(200);
  p.text = text;
  for (auto _ : state) {
    state.PauseTiming();
    (void)fx::clear_text_layout_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(fx::render_text_effect(1920, 1080, p, 1.0f));
  }
}
BENCHMARK(BM_TextLayout200Glyphs)->Unit(benchmark::kMillisecond)->Iterations(iterations(50));

}  // namespace

BENCHMARK_MAIN();
