/*
 * Checks how the watercolor settings are limited and turned into shader values and a blur radius
 * for a given frame size, then how a run treats wrong-sized and empty frames.
 */
#include "effects/watercolor/watercolor.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvane::effects;

TEST(Watercolor, ResolvedBlockAndRadius) {
  WatercolorParameters p;
  p.watercolorSteps = 1;
  // Percent is taken of the shorter side: 10% of 1080 gives the 108 pixels that are cut to 48
  // below.
  p.watercolorBleed = 10.0f;
  p.watercolorBleedUnit = "%";
  p.watercolorBrightness = 2.0f;
  p.watercolorPower = -1.0f;
  p.watercolorBloom = 3.0f;
  auto v = watercolor_params(p, 1920, 1080, 4);
  EXPECT_EQ(v.block.steps, 2u);
  EXPECT_EQ(v.blur_radius, 48u);  // 108 pixels, clamped
  EXPECT_EQ(v.block.brightness, 0.5f);
  EXPECT_EQ(v.block.power, 0.0f);
  EXPECT_EQ(v.block.bloom, 1.0f);
  EXPECT_EQ(v.block.mix_value, 1.0f);
  EXPECT_EQ(v.block.noise_octaves, 4u);
  p.watercolorSteps = 100;
  p.watercolorBleed = 2.5f;
  p.watercolorBleedUnit = "px";
  v = watercolor_params(p, 100, 100, 1);
  EXPECT_EQ(v.block.steps, 32u);
  EXPECT_EQ(v.blur_radius, 3u);  // halves away from zero
  p.watercolorSteps = 3;
  // A negative bleed must end at radius 0 and not wrap to a huge unsigned value.
  p.watercolorBleed = -4.0f;
  v = watercolor_params(p, 100, 100, 1);
  EXPECT_EQ(v.block.steps, 3u);
  EXPECT_EQ(v.blur_radius, 0u);
}

TEST(Watercolor, FrameChecks) {
  auto bad = run_watercolor(std::vector<uint8_t>(15), 2, 2, WatercolorParameters{}, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Watercolor: image size mismatch (15 vs 16)");
  // Zero width needs zero bytes, so this is a success with no pixels, not a size error.
  auto empty = run_watercolor({}, 0, 3, WatercolorParameters{}, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
