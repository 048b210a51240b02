/*
 * Tests glass tiles through two implementations, the GPU kernel behind run_glass_tiles and
 * glass_tiles_cpu. Both work from the parameters resolved by glass_tiles_resident_params, which
 * the CPU function takes directly as a block. The first two tests need no adapter; the others
 * compare both outputs byte by byte with a tolerance of 1 and skip without a GPU. A change to the
 * tile maths therefore has to be made on both sides.
 */
#include "effects/glass_tiles/glass_tiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/optics/gpu_or_skip.h"

#include "effects/runtime/per_pixel_gpu.h"
#include "effects/shatter/tess_test_frame.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

using quorvane::effects::testing::tess_test_frame;

TEST(GlassTiles, TileSizesInPercentOfEachSide) {
  GlassTilesParameters p;
  p.tileWidth = p.tileHeight = 10;
  // Each axis uses its own side: 10 % of 1000 is 100 px wide and 10 % of 500 is 50 px high. Square
  // percentages give square tiles only on a square frame.
  const auto b = glass_tiles_resident_params(p, 1000, 500);
  EXPECT_FLOAT_EQ(b.params_a.x, 100.0f);
  EXPECT_FLOAT_EQ(b.params_a.y, 50.0f);
  EXPECT_EQ(b.kernel_id, kGlassTilesKernel);
}

TEST(GlassTiles, GapPixelsAreTheGapColour) {
  const Bytes frame = tess_test_frame(40, 30);
  GlassTilesParameters p;
  p.tileWidth = p.tileHeight = 10;
  p.tileWidthUnit = p.tileHeightUnit = p.gapUnit = "px";
  p.gap = 1.5f;
  p.gapColor = {1, 2, 3, 4};
  const Bytes out = glass_tiles_cpu(frame, 40, 30, glass_tiles_resident_params(p, 40, 30));
  for (uint32_t y : {0u, 10u, 21u}) {
    for (uint32_t x : {0u, 5u, 19u, 30u}) {
      const uint8_t* o = &out[(size_t{y} * 40 + x) * 4];
      // The 1.5 px gap is centred on the tile edges, 0.75 px to each side. Pixel centres 0.5 and
      // 9.5 fall inside it, 1.5 and 8.5 do not, so columns and rows 0 and 9 of a tile are gap. Of
      // the sampled pixels only (5, 21) lies within a tile.
      const bool in_gap = x % 10 < 1 || x % 10 > 8 || y % 10 < 1 || y % 10 > 8;
      // Compares both ways: gap pixels must carry the exact colour including its alpha of 4, and
      // the tile pixel must not.
      EXPECT_EQ(in_gap, o[0] == 1 && o[1] == 2 && o[2] == 3 && o[3] == 4) << x << "," << y;
    }
  }
}

TEST(GlassTiles, CpuTwinOfTheGpuKernel) {
  runtime::install_gpu_per_pixel_pass();
  struct Case {
    uint32_t w, h;
    float tile_w, tile_h, gap, bevel, dispersion, offset;
  };
  // The rows cover a frame smaller than one tile, sides that are no multiple of the tile with a
  // gap, and a larger frame with no gap or dispersion and a negative horizontal offset.
  const Case cases[] = {{1, 1, 4, 4, 0, 1, 0.2f, 0},
                        {17, 13, 6, 5, 1, 2, 0.3f, 2.5f},
                        {64, 48, 12, 9, 0, 3, 0, -4}};
  for (const Case& c : cases) {
    const Bytes frame = tess_test_frame(c.w, c.h);
    GlassTilesParameters p;
    p.tileWidthUnit = p.tileHeightUnit = p.gapUnit = p.bevelWidthUnit = p.displacementUnit = "px";
    p.tileWidth = c.tile_w;
    p.tileHeight = c.tile_h;
    p.gap = c.gap;
    p.gapColor = {250, 10, 20, 255};
    p.bevelWidth = c.bevel;
    p.bevelStrength = 0.8f;
    p.dispersion = c.dispersion;
    p.displacement = 1.5f;
    p.rotationJitter = 9;
    p.offsetX = c.offset;
    // The opposite sign gives the two axes different offsets, so mixing them up would show.
    p.offsetY = -c.offset;
    p.seed = 99;
    auto gpu = run_glass_tiles(frame, c.w, c.h, p);
    QV_GPU_OR_SKIP(gpu);
    const Bytes cpu = glass_tiles_cpu(frame, c.w, c.h, glass_tiles_resident_params(p, c.w, c.h));
    ASSERT_EQ(gpu->size(), cpu.size());
    // The same tile, transform and bevel everywhere: at most one byte of float rounding.
    for (size_t i = 0; i < cpu.size(); ++i) {
      ASSERT_NEAR((*gpu)[i], cpu[i], 1) << c.w << "x" << c.h << " byte " << i;
    }
  }
}

// Endless lengths, turns and offsets (1e39 in a project reads as infinity) reach the kernel as
// numbers: the frame keeps a picture on both paths instead of turning black.
TEST(GlassTiles, EndlessValuesKeepAPicture) {
  runtime::install_gpu_per_pixel_pass();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*set)(GlassTilesParameters&, float);
    float value;
  };
  // Lambdas without captures convert to plain function pointers, so each row can name the one
  // field it makes infinite while the others keep their defaults.
  const Case cases[] = {
      {"tileWidth", [](GlassTilesParameters& p, float v) { p.tileWidth = v; }, inf},
      {"tileHeight", [](GlassTilesParameters& p, float v) { p.tileHeight = v; }, inf},
      {"displacement", [](GlassTilesParameters& p, float v) { p.displacement = v; }, -inf},
      {"rotationJitter", [](GlassTilesParameters& p, float v) { p.rotationJitter = v; }, inf},
      {"offsetX", [](GlassTilesParameters& p, float v) { p.offsetX = v; }, -inf},
      {"offsetY", [](GlassTilesParameters& p, float v) { p.offsetY = v; }, inf},
      {"tileLightAngle", [](GlassTilesParameters& p, float v) { p.tileLightAngle = v; }, inf},
      {"bevelWidth", [](GlassTilesParameters& p, float v) { p.bevelWidth = v; }, inf},
  };
  const uint32_t w = 24, h = 16;
  const Bytes frame = tess_test_frame(w, h);
  for (const Case& c : cases) {
    GlassTilesParameters p;
    p.seed = 5;
    c.set(p, c.value);
    // The same block is checked for finite values and then drawn by the CPU function, so both
    // checks concern the same numbers.
    const auto b = glass_tiles_resident_params(p, w, h);
    for (float v : {b.params_a.x, b.params_a.y, b.params_a.z, b.params_a.w, b.params_b.y,
                    b.params_c.x, b.params_c.y, b.params_c.z}) {
      EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
    auto gpu = run_glass_tiles(frame, w, h, p);
    QV_GPU_OR_SKIP(gpu);
    const Bytes cpu = glass_tiles_cpu(frame, w, h, b);
    size_t lit = 0;
    for (size_t i = 0; i < gpu->size(); i += 4) {
      // The sum is compared with 0 before it is added, so each pixel with some colour counts as 1.
      // More than 192 of the 384 pixels must be lit.
      lit += (*gpu)[i] + (*gpu)[i + 1] + (*gpu)[i + 2] > 0;
    }
    EXPECT_GT(lit, size_t{w} * h / 2) << c.name << ": a black frame on the GPU";
    ASSERT_EQ(gpu->size(), cpu.size());
    for (size_t i = 0; i < cpu.size(); ++i) {
      // Closeness alone would not be enough, since two black frames would match; the lit count
      // above rules that out.
      ASSERT_NEAR((*gpu)[i], cpu[i], 1) << c.name << " byte " << i;
    }
  }
}

}  // namespace
