/*
 * Tests the reeded glass block on the CPU and the direction of its displacement on the GPU. The
 * block test needs no adapter, while the GPU test skips without one.
 */
#include "effects/glass/reeded_glass.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"

namespace {

using namespace quorvane::effects;

TEST(ReededGlass, Block) {
  ReededGlassParameters p;
  p.reedWidth = 0.1f;
  p.reedWidthUnit = "px";
  p.profile = "sawtooth";
  p.surfaceMode = "grid";
  p.dispersion = 3;
  // The profile and mode names reach the kernel as numbers, "sawtooth" and "grid" both as 2. The
  // default amount is a percentage of 100 here; the width of 200 would give 3 px.
  const auto b = reeded_glass_resident_params(p, 200, 100);
  EXPECT_EQ(b.kernel_id, kReededGlassKernel);
  EXPECT_EQ(b.params_a.z, 1.0f);
  EXPECT_EQ(b.params_a.w, 2.0f);
  EXPECT_EQ(b.params_c.y, 2.0f);
  EXPECT_EQ(b.params_b.x, 1.0f);
  EXPECT_FLOAT_EQ(b.params_a.x, 1.5f);  // 1.5 % of 100
  // The size is checked before a GPU is needed: 12 bytes are given, and 2 x 2 x 4 = 16 are
  // expected.
  EXPECT_EQ(run_reeded_glass(std::vector<uint8_t>(12), 2, 2, p).error(),
            "Reeded glass: image size mismatch (12 vs 16)");
}

// Vertical reeds (angle 90) over horizontal stripes move nothing (the displacement runs along
// x, where the stripes are constant) without lighting; over vertical stripes they do.
TEST(ReededGlassGpu, DisplacementRunsAcrossTheReeds) {
  runtime::install_gpu_per_pixel_pass();
  const uint32_t w = 32, h = 16;
  std::vector<uint8_t> rows(w * h * 4), columns(w * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The factors keep the stripes from wrapping around: 15 x 15 = 225 and 31 x 7 = 217 both
        // fit in a byte.
        rows[(y * w + x) * 4 + c] = static_cast<uint8_t>(y * 15);
        columns[(y * w + x) * 4 + c] = static_cast<uint8_t>(x * 7);
      }
      rows[(y * w + x) * 4 + 3] = columns[(y * w + x) * 4 + 3] = 255;
    }
  }
  ReededGlassParameters p;
  p.angle = 90;
  p.amount = 2;
  p.amountUnit = p.reedWidthUnit = "px";
  p.reedWidth = 6;
  // Dispersion and surface depth are off, so displacement alone can change a pixel.
  p.dispersion = 0;
  p.surfaceDepth = 0;
  auto out = run_reeded_glass(rows, w, h, p);
  QV_GPU_OR_SKIP(out);
  EXPECT_EQ(*out, rows);
  out = run_reeded_glass(columns, w, h, p);
  // The first run has shown that an adapter exists, so an error now is a failure and not a reason
  // to skip.
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(*out, columns);
  p.amount = 0;
  EXPECT_EQ(*run_reeded_glass(columns, w, h, p), columns);
}

}  // namespace
