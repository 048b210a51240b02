/*
 * Covers the dither from its parts up to the driver: diffusion kernels, the Hilbert walk,
 * threshold tables, the quantizer, the cell size rule and the modulated march. The parts work as a
 * chain, in which build_quantizer turns parameters into levels or palette colours, and a diffusion
 * or threshold routine then picks one of them for each pixel. Small grey rows with hand-worked
 * results pin single decisions. Larger flat frames and checksums pin properties that hold over the
 * whole area, such as mean tone, coverage and repeatability.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "effects/dither/dither.h"
#include "effects/dither/dither_gpu.h"
#include "effects/dither/dither_kernels.h"
#include "effects/dither/threshold_sources.h"
#include "effects/palette/quantizer.h"

namespace quorvane::effects {
namespace {

// The three colour channels are equal and alpha is 255, so reading every fourth byte of a result
// is enough to follow a row.
std::vector<uint8_t> grey_row(std::initializer_list<uint8_t> values) {
  std::vector<uint8_t> px;
  for (uint8_t v : values) px.insert(px.end(), {v, v, v, 255});
  return px;
}

// The targets are 0 and 255, and the 1.0f leaves the gamma neutral, so expected values can be
// worked out directly on the bytes.
Quantizer two_levels() {
  DitherParameters p;
  p.levels = 2;
  return build_quantizer(p, 1.0f);
}

TEST(DitherKernels, AtkinsonPassesOnThreeQuartersAndTiesSnapLow) {
  // 100 snaps to 0 and sends 100/8 = 12.5 ahead: 116 + 12.5 = 128.5 snaps up, 115 + 12.5 =
  // 127.5 is equally far from 0 and 255 and snaps to the lower level. Floyd-Steinberg sends
  // 7/16 ahead instead.
  const Quantizer q = two_levels();
  // With 7/16 of 100, or 43.75, carried ahead, 90 becomes 133.75 and turns white while 83 becomes
  // 126.75 and stays black. The empty name must land on Floyd-Steinberg too: with Atkinson's 12.5
  // its 90 would reach just 102.5 and stay black.
  const struct {
    const char* kernel;
    uint8_t second;
    uint8_t want;
  } cases[] = {{"atkinson", 116, 255}, {"atkinson", 115, 0}, {"floyd_steinberg", 90, 255},
               {"Floyd_Steinberg", 83, 0}, {"", 90, 255}};
  for (const auto& c : cases) {
    const auto px = grey_row({100, c.second, 0});
    const auto out = error_diffuse(px, 3, 1, q, error_diffusion_kernel(c.kernel), 1.0f, false);
    EXPECT_EQ(out[0], 0) << c.kernel;
    EXPECT_EQ(out[4], c.want) << c.kernel << " " << int(c.second);
  }
  const DiffusionKernel atkinson = error_diffusion_kernel("atkinson");
  float sum = 0;
  for (const auto& t : atkinson.taps) sum += t.weight;
  // The weights cover three quarters of the divisor, so a quarter of the error is dropped on
  // purpose. The kernels in the list below pass on all of it, which is why their sums equal the
  // divisor.
  EXPECT_EQ(sum / atkinson.divisor, 0.75f);
  for (const char* name : {"floyd_steinberg", "jarvis_judice_ninke", "stucki", "burkes", "sierra3", "sierra2",
                           "sierra_lite", "stevenson_arce", "gaussian", "false_floyd_steinberg"}) {
    const DiffusionKernel k = error_diffusion_kernel(name);
    float s = 0;
    for (const auto& t : k.taps) s += t.weight;
    EXPECT_EQ(s, k.divisor) << name;
  }
}

TEST(DitherKernels, StrengthZeroSnapsEachPixelAlone) {
  const Quantizer q = two_levels();
  // The 120 is the telling pixel: at full strength Floyd-Steinberg would lift it to 163.75 and
  // turn it white, while alone it snaps to black.
  const auto px = grey_row({100, 120, 140, 100});
  for (const char* k : {"floyd_steinberg", "gaussian"}) {
    EXPECT_EQ(error_diffuse(px, 4, 1, q, error_diffusion_kernel(k), 0.0f, true), grey_row({0, 0, 255, 0})) << k;
  }
  EXPECT_EQ(ostromukhov_diffuse(px, 4, 1, q, true, 0.0f), grey_row({0, 0, 255, 0}));
  EXPECT_EQ(hilbert_diffuse(px, 4, 1, q, 0.0f), grey_row({0, 0, 255, 0}));
}

TEST(DitherKernels, DiffusionKeepsTheMeanToneOfAFlatGrey) {
  // 100 of 255 in two levels: about 39 % of the pixels turn white, whatever the walk.
  const uint32_t w = 48, h = 40;
  // The fill sets alpha to 100 as well, but the count below reads the first channel of each pixel
  // alone.
  std::vector<uint8_t> px(size_t{w} * h * 4, 100);
  const Quantizer q = two_levels();
  const auto white_share = [&](const std::vector<uint8_t>& out) {
    size_t n = 0;
    for (size_t i = 0; i < out.size(); i += 4) n += out[i] == 255;
    return static_cast<double>(n) / (w * h);
  };
  // Atkinson is absent because it drops part of the error and so cannot keep the mean. The
  // tolerance of 0.03 is about 58 of the 1920 pixels, room for error that leaves the frame at its
  // borders.
  for (const char* k : {"floyd_steinberg", "jarvis_judice_ninke", "stucki", "burkes", "sierra3", "sierra2",
                        "sierra_lite", "stevenson_arce", "gaussian", "false_floyd_steinberg"}) {
    EXPECT_NEAR(white_share(error_diffuse(px, w, h, q, error_diffusion_kernel(k), 1.0f, true)), 100.0 / 255, 0.03)
        << k;
  }
  EXPECT_NEAR(white_share(ostromukhov_diffuse(px, w, h, q, true, 1.0f)), 100.0 / 255, 0.03);
  EXPECT_NEAR(white_share(hilbert_diffuse(px, w, h, q, 1.0f)), 100.0 / 255, 0.03);
}

std::vector<std::pair<int64_t, int64_t>> walk_order(int64_t w, int64_t h) {
  std::vector<std::pair<int64_t, int64_t>> cells;
  const auto visit = [&](int64_t x, int64_t y) { cells.emplace_back(x, y); };
  // The walk takes a start cell and two side vectors, the longer side first. For a tall frame the
  // vectors swap places, so the curve runs down the height instead of across the width.
  if (w >= h) {
    hilbert_walk(0, 0, w, 0, 0, h, visit);
  } else {
    hilbert_walk(0, 0, 0, h, w, 0, visit);
  }
  return cells;
}

TEST(DitherKernels, HilbertWalkOrder) {
  using C = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(walk_order(2, 2), (C{{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
  EXPECT_EQ(walk_order(7, 3), (C{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {3, 1}, {2, 1},
                                 {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {5, 2}, {6, 2}, {6, 1}, {5, 1}, {5, 0},
                                 {6, 0}}));
  EXPECT_EQ(walk_order(5, 1), (C{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  EXPECT_EQ(walk_order(1, 3), (C{{0, 0}, {0, 1}, {0, 2}}));
  // Square, single-row, odd and very tall sizes are covered, since the walk must also work where a
  // side is no power of two.
  for (auto [w, h] : {std::pair{10, 10}, {100, 1}, {13, 7}, {3, 64}, {33, 17}}) {
    const auto cells = walk_order(w, h);
    std::set<std::pair<int64_t, int64_t>> seen(cells.begin(), cells.end());
    // The right number of cells, no duplicates and no cell outside the frame together mean that
    // each pixel is visited exactly once. A missed pixel would stay undithered and a repeated one
    // would spread its error twice.
    EXPECT_EQ(cells.size(), static_cast<size_t>(w * h)) << w << "x" << h;
    EXPECT_EQ(seen.size(), cells.size()) << w << "x" << h;
    for (const auto& [x, y] : cells) EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
    for (size_t i = 1; i < cells.size(); ++i) {  // a curve: each step moves to a neighbour
      EXPECT_EQ(std::abs(cells[i].first - cells[i - 1].first) + std::abs(cells[i].second - cells[i - 1].second), 1);
    }
  }
}

TEST(DitherThresholds, MatricesAndHashes) {
  // The ranks 0, 2, 3, 1 become thresholds as (rank + 0.5) / 4, so 0 gives 0.125 and 3 gives
  // 0.875. The half step keeps thresholds off 0 and 1.
  EXPECT_EQ(bayer_matrix(1), (std::vector<float>{0.125f, 0.625f, 0.875f, 0.375f}));
  EXPECT_EQ(ordered_dither_matrix("bayer32").thresholds, bayer_matrix(2));
  // Index 5 is row 1, column 1 of the 4 x 4 matrix and holds rank 0.
  EXPECT_EQ(ordered_dither_matrix("clustered_dot_4").thresholds[5], 0.5f / 16.0f);
  // The same half step again: an all-zero input gives the lowest of 2^24 thresholds, which is
  // still above 0.
  EXPECT_EQ(gpu_random_threshold(0, 0, 0), 0.5f / 16777216.0f);
  EXPECT_EQ(procedural_pattern_id("wave"), 0u);
  EXPECT_EQ(procedural_pattern_id("peak_rings"), 16u);
  DitherParameters p;
  // A scale of 0.5 is treated like 1, so its inverse is 1 and not 2. A phase of -0.25 folds to
  // 0.75 of a turn.
  p.fieldScale = 0.5f;
  p.fieldPhase = -0.25f;
  const ProceduralField f = resolve_procedural_field(p, 10, 10, 4.0f);
  EXPECT_EQ(f.inv_scale, 1.0f);
  EXPECT_EQ(f.phase, 0.75f);
  EXPECT_EQ(f.coord_scale, 4.0f);
  p.fieldIntensity = 0.0f;
  const auto px = grey_row({10, 200, 30, 90});
  const ProceduralField flat = resolve_procedural_field(p, 4, 1, 1.0f);
  // At intensity 0 the field contributes nothing, and the threshold is one half whatever the pixel
  // holds or wherever it lies.
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(procedural_threshold(flat, px, 4, 1, x, 0), 0.5f);
}

TEST(DitherThresholds, BlueNoiseIsAFixedWellSpreadPermutation) {
  const auto table = generate_blue_noise();
  ASSERT_EQ(table.size(), 4096u);
  std::vector<float> sorted(table.begin(), table.end());
  std::sort(sorted.begin(), sorted.end());
  // Sorted, the 64 x 64 table must be (rank + 0.5) / 4096 with no gap and no repeat. Exact
  // comparison works because dividing by a power of two loses nothing in a float.
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], (static_cast<float>(i) + 0.5f) / 4096.0f);
  // Every 8 x 8 tile holds thresholds of every tone: its mean stays near one half and its
  // darkest quarter of the ranks is spread over the tile, not clustered.
  for (int ty = 0; ty < 8; ++ty) {
    for (int tx = 0; tx < 8; ++tx) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) sum += table[(ty * 8 + y) * 64 + tx * 8 + x];
      }
      EXPECT_NEAR(sum / 64.0, 0.5, 0.06) << tx << "," << ty;
    }
  }
  // No two of the first 64 ranks are neighbours.
  for (int i = 0; i < 4096; ++i) {
    // A threshold times 4096 is rank + 0.5, so values below 64 are the ranks 0 to 63.
    if (table[i] * 4096.0f >= 64.0f) continue;
    const int x = i % 64, y = i / 64;
    // Looking right and down is enough, because a pair is then seen from its left or upper cell.
    // The modulo carries the check across the border, where copies of the table meet when it is
    // tiled.
    EXPECT_GE(table[y * 64 + (x + 1) % 64] * 4096.0f, 64.0f);
    EXPECT_GE(table[((y + 1) % 64) * 64 + x] * 4096.0f, 64.0f);
  }
  size_t draws = 0;
  const std::vector<int> initial = blue_noise_initial_cells(&draws);
  // The start pattern holds 409 cells, a tenth of the 4096 rounded down. Pinning the first cell
  // and the 430 draws fixes the random sequence, so a change in how numbers are drawn shows here
  // before it blurs into the checksum.
  ASSERT_EQ(initial.size(), 409u);
  EXPECT_EQ(initial[0], 1808);
  EXPECT_EQ(draws, 430u);
  // The same table on every run: a checksum of the rank order.
  uint64_t h = 1469598103934665603ull;
  // The cast drops the half and leaves the rank. Each step multiplies after mixing it in, with
  // harmless unsigned wrap-around, so the order of the ranks counts as well as their values.
  for (float v : table) h = (h ^ static_cast<uint64_t>(v * 4096.0f)) * 1099511628211ull;
  EXPECT_EQ(h, 1192085551169263651ull);
}

TEST(DitherKernels, DownsampleBroadcastsByCell) {
  // 5 x 3 with cell 2: a 3 x 2 small frame, edge blocks truncated.
  std::vector<uint8_t> px(5 * 3 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  const auto small = cell_average(px, 5, 3, 2);
  ASSERT_EQ(small.size(), 3u * 2 * 4);
  // The last block starts at column 4, row 2 and has one pixel inside the frame. Its average must
  // divide by 1 and not by the 4 pixels of a full block.
  EXPECT_EQ(small[(1 * 3 + 2) * 4], px[(2 * 5 + 4) * 4]);  // a one-pixel block
  // Expansion needs the full frame size, since the 3 x 2 small frame does not tell how far its
  // edge cells reach.
  const auto back = cell_expand(small, 5, 3, 2);
  EXPECT_TRUE(std::equal(&back[(2 * 5 + 4) * 4], &back[(2 * 5 + 4) * 4] + 4, &small[(1 * 3 + 2) * 4]));
  // A row is 20 bytes, so the four pixels of the first block start at 0, 4, 20 and 24: (0 + 28 +
  // 140 + 168) / 4 = 84.
  const uint32_t mean = (px[0] + px[4] + px[20] + px[24]) / 4;
  EXPECT_EQ(small[0], mean);
}

TEST(DitherDriver, CellSizeRule) {
  // The dpi rows fit 300 / dpi rounded, with dpi held to at least 1: 72 gives 4 and 0 gives 300.
  // In pitch mode 2.5 % of the short side 300 is 7.5, which rounds to 8, and 2.5 px rounds to 3. A
  // dot of 0.2 px still makes a cell of 1, and 1e12 stops at the largest uint32 instead of
  // wrapping.
  const struct {
    const char* density;
    float dpi, dot;
    const char* unit;
    uint32_t w, h, want;
  } cases[] = {{"dpi", 72, 1, "px", 10, 10, 4},      {"dpi", 0, 1, "px", 10, 10, 300},
               {"pitch", 72, 2.5f, "%", 400, 300, 8}, {"pitch", 72, 0.2f, "px", 9, 9, 1},
               {"pitch", 72, 2.5f, "px", 9, 9, 3},    {"pitch", 72, 1e12f, "px", 9, 9, 4294967295u}};
  for (const auto& c : cases) {
    DitherParameters p;
    p.densityMode = c.density;
    p.dpi = c.dpi;
    p.dotSize = c.dot;
    p.dotSizeUnit = c.unit;
    EXPECT_EQ(dither_cell_size(p, c.w, c.h), c.want) << c.density << " " << c.dot;
  }
}

TEST(DitherDriver, ErrorsAndEmptyFrames) {
  DitherParameters p;
  const std::vector<uint8_t> twelve(12, 9);
  EXPECT_EQ(apply_dither(twelve, 2, 2, p).error(), "Dither: input is 12 bytes, expected 16 for 2x2 RGBA");
  p.method = "Ordered";
  EXPECT_EQ(apply_dither(std::vector<uint8_t>(16, 9), 2, 2, p).error(), "Unknown dither method: Ordered");
  // The method is still the unknown "Ordered" here, yet the call succeeds: an empty frame is
  // answered before the method name is looked at.
  EXPECT_EQ(apply_dither({}, 0, 0, p).value(), std::vector<uint8_t>());
}

TEST(DitherDriver, NoneThresholdsAtTheMidpoint) {
  DitherParameters p;
  p.method = "none";
  const auto px = grey_row({127, 128, 0, 255});
  // The cut lies between 127 and 128, and no error is passed on from one pixel to the next.
  EXPECT_EQ(apply_dither(px, 4, 1, p).value(), grey_row({0, 255, 0, 255}));
}

TEST(DitherDriver, EveryMethodKeepsAlpha) {
  // Neither side is a multiple of the cell sizes 2 and 3, so the rows with larger dots also go
  // through truncated edge cells.
  const uint32_t w = 13, h = 9;
  std::vector<uint8_t> px(w * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37 + i / 7) % 256);
  const struct {
    const char* method;
    const char* kernel;
    const char* quant;
    const char* channels;
    float dot;
    const char* scale;
  } cases[] = {
      {"error_diffusion", "floyd_steinberg", "levels", "rgb", 1, "downsample"},
      {"error_diffusion", "gaussian", "palette", "rgb", 3, "downsample"},
      {"error_diffusion", "ostromukhov", "levels", "mono", 1, "downsample"},
      {"error_diffusion", "hilbert", "palette", "rgb", 2, "downsample"},
      {"ordered", "", "levels", "mono", 2, "coarsen"},
      {"ordered", "", "palette", "rgb", 3, "downsample"},
      {"random", "", "levels", "rgb", 2, "coarsen"},
      {"procedural", "", "palette", "rgb", 2, "downsample"},
      {"modulated_diffuse", "", "levels", "rgb", 1, "downsample"},
      {"modulated_diffuse", "", "palette", "mono", 2, "downsample"},
      {"none", "", "levels", "rgb", 1, "downsample"},
  };
  for (const auto& c : cases) {
    DitherParameters p;
    p.method = c.method;
    p.kernel = c.kernel;
    p.quantMode = c.quant;
    p.channels = c.channels;
    p.dotSize = c.dot;
    p.scaleMode = c.scale;
    // These settings are given to each row, including methods that have no use for them, so a
    // stray setting must not disturb another method.
    p.pattern = "blue_noise";
    p.bleed = 0.3f;
    p.palette = "pico8";
    p.luminanceThreshold = 0.1f;
    const auto out = apply_dither(px, w, h, p);
    ASSERT_TRUE(out) << c.method << " " << out.error();
    ASSERT_EQ(out->size(), px.size());
    // Alpha is compared at full resolution even for cells of 2 or 3 pixels: it must come from the
    // source pixel and not from the averaged cell.
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*out)[i], px[i]) << c.method << " " << c.kernel;
  }
}

TEST(Quantizer, LevelsPaletteCycleAndBackground) {
  DitherParameters p;
  // The level count is held to 2 to 16: 0 and 1 become 2, and 40 becomes 16.
  for (auto [levels, n] : {std::pair{0u, 2u}, {1u, 2u}, {2u, 2u}, {5u, 5u}, {40u, 16u}}) {
    p.levels = levels;
    EXPECT_EQ(build_quantizer(p, 1.0f).levels.size(), n);
  }
  p.levels = 4;
  // A gamma within a hair of 1 counts as exactly 1.
  const Quantizer lv = build_quantizer(p, 1.00005f);
  EXPECT_TRUE(lv.identity_gamma);
  // Four levels are 0, 85, 170 and 255. 42.5 lies midway between the first two and takes the
  // lower; values beyond the range end at 0 and 255.
  const SnapResult tie = Snap(lv)({42.5f, -40.0f, 300.0f});
  EXPECT_EQ(tie.out, (Rgb{0.0f, 0.0f, 255.0f}));

  p.quantMode = "palette";
  // A name that is no built-in palette makes the stops count, here sampled into four evenly spaced
  // greys.
  p.palette = "nosuchpalette";
  p.stops = {{0.0f, "#000000", {}, {}}, {1.0f, "#ffffff", {}, {}}};
  p.paletteCount = 4;
  // The cycle counts in turns of the palette and its whole part drops out: 1.25 leaves 0.25 * 4 =
  // 1, and -0.25 becomes 0.75 * 4 = 3.
  for (auto [cycle, offset] : {std::pair{1.25f, 1u}, {-0.25f, 3u}, {0.0f, 0u}}) {
    p.paletteCycle = cycle;
    EXPECT_EQ(build_quantizer(p, 1.0f).cycle_offset, offset) << cycle;
  }
  p.paletteCycle = 0.0f;
  p.distanceMode = "rgb";
  Quantizer pq = build_quantizer(p, 1.0f);
  ASSERT_EQ(pq.colors.size(), 4u);
  EXPECT_EQ(pq.colors[1], (Rgb{85.0f, 85.0f, 85.0f}));
  pq.cycle_offset = 1;
  // The nearest colour to 250 is entry 3, and the rotation writes (3 + 1) % 4 = 0. The residual
  // stays 250 - 255 = -5; measured against the written black it would be 250 and flood the
  // neighbours.
  const SnapResult rotated = Snap(pq)({250.0f, 250.0f, 250.0f});
  EXPECT_EQ(rotated.out, (Rgb{0.0f, 0.0f, 0.0f}));        // entry 3 written as entry 0
  EXPECT_EQ(rotated.target, (Rgb{255.0f, 255.0f, 255.0f}));  // residual against entry 3

  p.palette = "gameboy";  // a built-in palette ignores paletteCount
  p.paletteCount = 9;
  EXPECT_EQ(build_quantizer(p, 1.0f).colors.size(), 4u);
  // Distance names are matched by exact case, and a miss falls back to the weighted distance.
  p.distanceMode = "Oklab";
  EXPECT_EQ(build_quantizer(p, 1.0f).distance, kDistWeighted);
  p.palette = "custom";
  p.stops = {{0.0f, "#808080", {}, {}}, {0.4f, "#102030", {}, {}}, {1.0f, "#ffffff", {}, {}}};
  p.paletteCount = 3;
  const Quantizer dark = build_quantizer(p, 1.0f);
  EXPECT_EQ(dark.background, dark.colors[1]);  // the darkest entry, not the first
  // Even without stops there are at least two colours to choose from.
  p.stops.clear();
  EXPECT_GE(build_quantizer(p, 1.0f).colors.size(), 2u);
}

TEST(Quantizer, DistanceBandAndGate) {
  DitherParameters p;
  p.quantMode = "palette";
  p.palette = "custom";
  p.paletteCount = 2;
  p.stops = {{0.0f, "#ff0000", {}, {}}, {1.0f, "#00ff00", {}, {}}};
  p.distanceMode = "weighted";
  EXPECT_EQ(Snap(build_quantizer(p, 1.0f))({255.0f, 0.0f, 0.0f}).out, (Rgb{255.0f, 0.0f, 0.0f}));
  p.distanceMode = "oklab";
  // A probe far above the range still finds a target, here green, the lighter of the two.
  EXPECT_EQ(Snap(build_quantizer(p, 1.0f))({900.0f, 900.0f, 900.0f}).out, (Rgb{0.0f, 255.0f, 0.0f}));
  p.stops = {{0.0f, "#000000", {}, {}}, {1.0f, "#ffffff", {}, {}}};
  p.paletteCount = 4;
  p.paletteBandMode = "luminance";
  // In band mode the luminance picks the entry: half the range lands on entry 2 of 0, 85, 170,
  // 255. By distance 127.5 would be equally far from 85 and 170.
  EXPECT_EQ(Snap(build_quantizer(p, 1.0f))({127.5f, 127.5f, 127.5f}).out, (Rgb{170.0f, 170.0f, 170.0f}));
  p.luminanceThreshold = 0.5f;
  const Quantizer q = build_quantizer(p, 1.0f);
  // The gate compares luminance with 0.5: 100 / 255 is about 0.39 and falls under it, 200 / 255
  // about 0.78 and does not.
  EXPECT_TRUE(q.gated(100, 100, 100));
  EXPECT_FALSE(q.gated(200, 200, 200));
  // Pure red keeps about 0.2126 of its 255, which is 54, and alpha passes through.
  EXPECT_EQ(convert_to_mono(std::vector<uint8_t>{255, 0, 0, 7}), (std::vector<uint8_t>{54, 54, 54, 7}));
}

TEST(Quantizer, WeightedDistanceStaysNearestFarOutOfRange) {
  // Diffused error carries probes far outside 0..255. The red mean of the weighted distance
  // weighs them as a level of 0..255, so the nearer target still wins; taken as it stands a
  // mean of -1500 turns the red weight negative and the farther target would win, feeding
  // the error back until a palette dither floods the frame with one colour.
  const struct {
    // The two targets of a row differ in one channel by 255, so that channel's weight alone
    // decides. In the second row the red mean is (3000 + 128) / 2 = 1564, and a blue weight built
    // on 255 minus the mean would turn negative.
    const char *near, *far;
    Rgb probe, want;
  } cases[] = {
      {"#008080", "#ff8080", {-3000.0f, 128.0f, 128.0f}, {0.0f, 128.0f, 128.0f}},  // red weight
      {"#808000", "#8080ff", {3000.0f, 128.0f, 0.0f}, {128.0f, 128.0f, 0.0f}},     // blue weight
  };
  for (const auto& c : cases) {
    DitherParameters p;
    p.quantMode = "palette";
    p.palette = "custom";
    p.paletteCount = 2;
    p.distanceMode = "weighted";
    p.stops = {{0.0f, c.near, {}, {}}, {1.0f, c.far, {}, {}}};
    EXPECT_EQ(Snap(build_quantizer(p, 1.0f))(c.probe).out, c.want) << c.near;
  }
}

TEST(ModulatedDiffuse, ConfigAndMarch) {
  DitherParameters p;
  // Contrast stops at 20, attenuation at 0 and smoothing at 0.99, just short of 1.
  p.contrast = 30;
  p.attenuation = -1;
  p.smoothing = 1;
  p.baseKernel = "Stucki";
  auto c = resolve_modulated_diffuse_config(p, 10, 10);
  EXPECT_EQ(c.contrast, 20.0f);
  EXPECT_EQ(c.attenuation, 0.0f);
  EXPECT_EQ(c.smoothing, 0.99f);
  EXPECT_EQ(c.tap0, 1.0f);
  p.quantMode = "palette";
  p.channels = "mono";
  // Palette mode with mono channels is not dithered as separate rgb levels.
  EXPECT_FALSE(resolve_modulated_diffuse_config(p, 10, 10).rgb_levels);
  // A mid-grey row at contrast 1 alternates black and white in scan order; 180 degrees
  // marches the row from the right.
  DitherParameters m;
  m.contrast = 1;
  m.channels = "mono";
  const auto px = grey_row({128, 128, 128, 128});
  // If the whole error is carried, 128 turns white and leaves -127, the next pixel falls to 1 and
  // turns black, and so on.
  EXPECT_EQ(modulated_diffuse_march(px, 4, 1, resolve_modulated_diffuse_config(m, 4, 1)),
            grey_row({255, 0, 255, 0}));
  m.diffuseAngle = 180;
  // Without serpentine the angle alone sets the direction, so the result is the mirror image of
  // the row above.
  m.serpentine = false;
  EXPECT_EQ(modulated_diffuse_march(px, 4, 1, resolve_modulated_diffuse_config(m, 4, 1)),
            grey_row({0, 255, 0, 255}));
}

// The GPU block's carry direction: 0 degrees marches rows left to right with exactly H lines,
// 180 right to left, 90 columns downwards; a positive slope puts the extra lines of the shear
// before the first row, a negative one after the last.
TEST(ModulatedDiffuse, CarryDirectionOfTheBlock) {
  // An n_lines of 0 and a line_off of -1 mean that the value is not checked for that angle. At 30
  // degrees the slope is about 0.577, which climbs 57.2 rows over 99 column steps; that takes 58
  // extra lines on top of the 50 rows, 108 in all.
  const struct {
    float angle;
    uint32_t major_x, forward, n_lines;
    float line_off;
  } rows[] = {{0, 1, 1, 50, 0}, {180, 1, 0, 0, -1}, {90, 0, 1, 0, -1}, {30, 1, 1, 108, 58}, {-30, 1, 1, 108, 0},
              {120, 0, 1, 0, -1}};
  for (const auto& r : rows) {
    DitherParameters p;
    p.diffuseAngle = r.angle;
    const auto b = modulated_diffuse_block(resolve_modulated_diffuse_config(p, 100, 50), 100, 50);
    EXPECT_EQ(b.major_x, r.major_x) << r.angle;
    EXPECT_EQ(b.forward, r.forward) << r.angle;
    // Lines always cover the minor axis; exact counts where the slope is exact.
    EXPECT_GE(b.n_lines, b.major_x ? 50u : 100u) << r.angle;
    if (r.n_lines != 0) EXPECT_EQ(b.n_lines, r.n_lines) << r.angle;
    if (r.line_off >= 0) EXPECT_EQ(b.line_off, r.line_off) << r.angle;
    // The march steps along the axis in which the direction is longer, so the shear stays within
    // one line per step.
    EXPECT_LE(std::fabs(b.slope), 1.0f) << r.angle;
  }
}

}  // namespace
}  // namespace quorvane::effects
