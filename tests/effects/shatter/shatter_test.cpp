/*
 * Checks the two cell effects at two levels: the parameter block computed from the user's
 * settings, and the pixels drawn from it. The block tests need no GPU and pin unit conversion and
 * limits. The pixel tests render one frame through the GPU path and through a CPU twin fed the
 * same settings, then compare byte by byte. The GPU pass has to be installed before a run, and GPU
 * results are looked at only after the skip macro or an explicit check.
 */
#include "effects/shatter/shatter.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cstdlib>

#include "effects/runtime/per_pixel_gpu.h"
#include "effects/shatter/tess_test_frame.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

using quorvane::effects::testing::tess_test_frame;

TEST(Shatter, Block) {
  ShatterParameters p;
  p.cellSize = 10;  // % of 300
  p.gap = -2;
  p.jitter = 3;
  p.seed = 7;
  const auto b = shatter_resident_params(p, 300, 400);
  EXPECT_EQ(b.kernel_id, kShatterKernel);
  // Percentages are taken of the shorter side: 10% of 300 is 30, where the 400 side would give 40.
  EXPECT_FLOAT_EQ(b.params_a.x, 30.0f);
  // The jitter of 3 is limited to 1, and the gap of -2 comes out as 0 in the next check.
  EXPECT_EQ(b.params_a.y, 1.0f);
  EXPECT_EQ(b.params_b.x, 0.0f);
  // The default rotation of 6 degrees is stored in radians, about 0.105.
  EXPECT_FLOAT_EQ(b.params_a.w, 6.0f * 0.017453292f);
  // Tiny cells are raised to one pixel: 0.1 px becomes 1.
  p.cellSize = 0.1f;
  p.cellSizeUnit = "px";
  EXPECT_EQ(shatter_resident_params(p, 300, 400).params_a.x, 1.0f);
}

// With no displacement, rotation, gap or bevel every cell is the image itself.
TEST(Shatter, StillCellsAreTheImage) {
  const Bytes frame = tess_test_frame(17, 13);
  // Gap and bevel already default to 0, so only displacement (0.8) and rotation (6) need clearing.
  ShatterParameters p;
  p.displacement = 0;
  p.rotationJitter = 0;
  EXPECT_EQ(shatter_cpu(frame, 17, 13, shatter_resident_params(p, 17, 13)), frame);
}

TEST(Shatter, CpuTwinOfTheGpuKernel) {
  runtime::install_gpu_per_pixel_pass();
  struct Case {
    uint32_t w, h;
    float cell, displacement, rotation, gap, bevel, strength;
  };
  // The rows include an image smaller than one cell, and switch gap and bevel on both together and
  // separately.
  const Case cases[] = {{1, 1, 4, 2, 10, 0, 0, 0},
                        {17, 13, 5, 2.5f, 12, 1.5f, 2, 0.7f},
                        {64, 48, 9, 4, 25, 0, 3, 1},
                        {64, 48, 6, 1, 8, 2, 0, 0}};
  for (const Case& c : cases) {
    const Bytes frame = tess_test_frame(c.w, c.h);
    ShatterParameters p;
    p.cellSize = c.cell;
    // Pixel units keep the table's lengths independent of the frame size; as percentages, a cell
    // of 9 on the 64x48 frame would be 4.32 pixels.
    p.cellSizeUnit = p.displacementUnit = p.gapUnit = p.bevelWidthUnit = "px";
    p.displacement = c.displacement;
    p.rotationJitter = c.rotation;
    p.gap = c.gap;
    p.gapColor = {10, 200, 30, 255};
    p.bevelWidth = c.bevel;
    p.bevelStrength = c.strength;
    p.seed = 1234;
    auto gpu = run_shatter(frame, c.w, c.h, p);
    QV_GPU_OR_SKIP(gpu);
    const Bytes cpu = shatter_cpu(frame, c.w, c.h, shatter_resident_params(p, c.w, c.h));
    // Equal sizes have to be established first, because the loop indexes both buffers up to the
    // CPU size.
    ASSERT_EQ(gpu->size(), cpu.size());
    // The same cell everywhere (a wrong cell moves whole shards): at most one byte of float
    // rounding apart.
    for (size_t i = 0; i < cpu.size(); ++i) {
      ASSERT_NEAR((*gpu)[i], cpu[i], 1) << c.w << "x" << c.h << " byte " << i;
    }
  }
}

TEST(Shatter, WithoutGpuTheDispatchFails) {
  // The variable is set before the pass is installed and the effect runs. It applies to the whole
  // process and nothing here unsets it again.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  const Bytes frame = tess_test_frame(8, 6);
  auto out = run_shatter(frame, 8, 6, ShatterParameters{});
  if (out) GTEST_SKIP() << "the process already holds a GPU context";
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The reason
  // inside the parentheses is left open.
  EXPECT_EQ(out.error().rfind("Shatter: GPU dispatch failed (", 0), 0u) << out.error();
  EXPECT_EQ(out.error().back(), ')');
}

}  // namespace

#include "effects/shatter/cells_displacement.h"

namespace {

using namespace quorvane::effects;

TEST(CellsDisplacement, Block) {
  CellsDisplacementParameters p;
  p.softWidth = -3;
  p.softWidthUnit = "px";
  p.displacement = -2;
  p.displacementUnit = "px";
  // The first entry spells out `std::pair` to give the list its element type. Both camel case and
  // snake case names are known, but `Radial_in` is neither and falls back to code 0.
  for (auto [mode, code] : {std::pair{"radialOut", 1.0f}, {"radial_in", 2.0f}, {"Radial_in", 0.0f}}) {
    p.mode = mode;
    const auto b = cells_displacement_resident_params(p, 30, 20);
    EXPECT_EQ(b.params_a.w, code) << mode;
    // A negative soft width becomes 0, while the negative displacement below keeps its sign.
    EXPECT_EQ(b.params_b.x, 0.0f);
    EXPECT_EQ(b.params_a.z, -2.0f);
    // Half of the width: 30 / 2. The height would give 10.
    EXPECT_EQ(b.params_b.y, 15.0f);
  }
}

TEST(CellsDisplacement, CpuTwinOfTheGpuKernel) {
  runtime::install_gpu_per_pixel_pass();
  // Three modes with a hard and a soft edge make six renders; the radial modes use one spelling of
  // each style.
  for (const char* mode : {"random", "radial_out", "radialIn"}) {
    for (float soft : {0.0f, 2.0f}) {
      const auto frame = quorvane::effects::testing::tess_test_frame(37, 23);
      CellsDisplacementParameters p;
      p.cellSize = 6;
      p.cellSizeUnit = p.displacementUnit = p.softWidthUnit = "px";
      p.displacement = 3;
      p.softWidth = soft;
      p.mode = mode;
      p.seed = 5;
      auto gpu = run_cells_displacement(frame, 37, 23, p);
      QV_GPU_OR_SKIP(gpu);
      const auto cpu =
          cells_displacement_cpu(frame, 37, 23, cells_displacement_resident_params(p, 37, 23));
      for (size_t i = 0; i < cpu.size(); ++i) {
        ASSERT_NEAR((*gpu)[i], cpu[i], 1) << mode << " soft " << soft << " byte " << i;
      }
    }
  }
}

}  // namespace
