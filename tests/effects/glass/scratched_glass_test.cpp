/*
 * Tests scratched glass: the block values and the case with nothing to draw, then haze and
 * scratches on the GPU. The GPU test first runs with density 0 to get exact haze values, then with
 * density 1 and counts the pixels that haze alone cannot explain.
 */
#include "effects/glass/scratched_glass.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "effects/shatter/tess_test_frame.h"

namespace {

using namespace quorvane::effects;

TEST(ScratchedGlass, BlockAndNothingToDraw) {
  ScratchedGlassParameters p;
  p.scratchWidth = 0.1f;
  p.scratchWidthUnit = "px";
  p.scratchRefraction = 2;
  p.scratchRefractionUnit = "px";
  p.scratchDispersion = 0.5f;
  const auto b = scratched_glass_resident_params(p, 100, 100);
  EXPECT_EQ(b.kernel_id, kScratchedGlassKernel);
  // A scratch width of 0.1 px is raised to 0.35. Dispersion is stored multiplied by the pixel
  // refraction, 0.5 x 2 x 0.85 = 0.85.
  EXPECT_FLOAT_EQ(b.params_a.w, 0.35f);
  EXPECT_FLOAT_EQ(b.params_b.z, 0.5f * 2 * 0.85f);
  p.scratchHaze = 0;
  p.scratchDensity = 0;  // haze 0 and density 0: the source whatever the rest
  // Refraction and dispersion are still set, but without scratches they have nothing to act on, so
  // the block counts as identity and the run returns the frame unchanged.
  EXPECT_TRUE(scratched_glass_is_identity(scratched_glass_resident_params(p, 100, 100)));
  const std::vector<uint8_t> frame(6 * 4 * 4, 33);
  EXPECT_EQ(*run_scratched_glass(frame, 6, 4, p), frame);
}

// Without scratches a pixel is its own sample, only hazed by haze x tint alpha x 0.35;
// transparent pixels pass through; with scratches the frame changes.
TEST(ScratchedGlassGpu, HazeWithoutScratchesAndScratchesWithDensity) {
  runtime::install_gpu_per_pixel_pass();
  auto frame = quorvane::effects::testing::tess_test_frame(40, 30);
  frame[3] = 0;  // one transparent pixel
  ScratchedGlassParameters p;
  p.scratchDensity = 0;
  p.scratchHaze = 0.5f;
  p.scratchTint = {200, 100, 0, 255};
  auto out = run_scratched_glass(frame, 40, 30, p);
  QV_GPU_OR_SKIP(out);
  const float haze = 0.5f * 0.35f;
  const float tint[3] = {200, 100, 0};
  // Starts at byte 4 because pixel 0 is the transparent one, which is compared separately below.
  // With a haze of 0.175, a red of 100 moves to 100 + 100 x 0.175 = 117.5.
  for (size_t i = 4; i < frame.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const float want = frame[i + c] + (tint[c] - frame[i + c]) * haze;
      ASSERT_NEAR((*out)[i + c], std::floor(want + 0.5f), 1) << i / 4 << " " << c;
    }
    ASSERT_EQ((*out)[i + 3], frame[i + 3]);
  }
  EXPECT_EQ(std::vector<uint8_t>(out->begin(), out->begin() + 4),
            std::vector<uint8_t>(frame.begin(), frame.begin() + 4));
  p.scratchDensity = 1;
  p.scratchWidth = 1;
  p.scratchWidthUnit = "px";
  out = run_scratched_glass(frame, 40, 30, p);
  ASSERT_TRUE(out) << out.error();
  size_t scratched = 0;
  for (size_t i = 4; i < frame.size(); i += 4) {
    // At density 1 the haze weight is 0.55 instead of 0.35, so haze alone gives 0.5 x 0.55 =
    // 0.275: a green of 180 would become 158. A pixel counts as scratched when its green is more
    // than 2 away from that.
    const float want = frame[i + 1] + (100 - frame[i + 1]) * (0.5f * std::clamp(0.35f + 0.2f, 0.0f, 1.0f));
    scratched += std::abs((*out)[i + 1] - std::floor(want + 0.5f)) > 2;
  }
  EXPECT_GT(scratched, 20u);
}

}  // namespace
