/*
 * Checks how glow_kernel_params turns a record and a frame size into blur widths, reduction
 * factors, tint and angle. Limits that the reader does not apply are applied here, and an empty
 * result means there is no glow to draw.
 */
#include "effects/glow/glow.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace quorvane::effects;

TEST(GlowKernelParams, Resolution) {
  GlowParameters p;
  p.radiusUnit = "px";
  p.radius = 9;
  p.aspectRatio = 2.4f;
  auto k = glow_kernel_params(p, 64, 48);
  ASSERT_TRUE(k);
  // Sigma is a third of the radius in pixels: 9 / 3 = 3. The long sigma is that times the aspect
  // ratio, 3 * 2.4 = 7.2.
  EXPECT_FLOAT_EQ(k->sigma, 3.0f);
  EXPECT_FLOAT_EQ(k->long_sigma, 7.2f);
  EXPECT_EQ(k->long_factor, 2u);
  EXPECT_FLOAT_EQ(k->halo_sigma, (0.84f + 1.8f) * 3.0f);
  EXPECT_EQ(k->halo_factor, 2u);
  EXPECT_FLOAT_EQ(k->softness_exponent, 2.35f);

  p.radius = 1;
  // A radius of 1 would give 0.33, so the lower limit of 0.6 applies.
  EXPECT_FLOAT_EQ(glow_kernel_params(p, 64, 48)->sigma, 0.6f);
  p.radius = 10;
  p.radiusUnit = "%";
  // Percent is taken of the shorter side: 10% of 1080 is 108 pixels, and 108 / 3 = 36.
  EXPECT_FLOAT_EQ(glow_kernel_params(p, 1920, 1080)->sigma, 36.0f);
  p.radiusUnit = "percent";  // pixels
  EXPECT_NEAR(glow_kernel_params(p, 1920, 1080)->sigma, 10.0f / 3.0f, 1e-6);

  // The aspect ratio is held to 1..4 before it stretches sigma.
  for (auto [aspect, used] : {std::pair{0.5f, 1.0f}, {10.0f, 4.0f}}) {
    p.aspectRatio = aspect;
    const auto r = glow_kernel_params(p, 64, 48);
    EXPECT_FLOAT_EQ(r->long_sigma, r->sigma * used) << aspect;
  }
  p.tint = "nonsense";
  EXPECT_EQ(glow_kernel_params(p, 64, 48)->tint, (std::array<float, 3>{1, 1, 1}));

  p.intensity = 0;
  EXPECT_FALSE(glow_kernel_params(p, 64, 48));
  p.intensity = 1;
  EXPECT_FALSE(glow_kernel_params(p, 0, 48));
}

TEST(GlowKernelParams, FactorBoundaries) {
  // The upper limits belong to the smaller factor: 2 still gives 1, 8 gives 2 and 32 gives 4. With
  // an aspect ratio of 1 the long sigma equals sigma.
  const std::pair<float, uint32_t> cases[] = {{2.0f, 1}, {2.01f, 2}, {8.0f, 2}, {32.0f, 4}, {33.0f, 8}};
  GlowParameters p;
  p.radiusUnit = "px";
  p.aspectRatio = 1;
  for (auto [sigma, factor] : cases) {
    p.radius = sigma * 3;
    EXPECT_EQ(glow_kernel_params(p, 64, 48)->long_factor, factor) << sigma;
  }
}

// A streak angle that is not finite (1e39 in a project reads as infinity) has no direction and
// counts as 0; it used to reach the streak pass as NaN and smear the glow over the whole frame.
TEST(GlowKernelParams, EndlessAngleCountsAsNone) {
  GlowParameters p;
  for (const float angle : {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
    p.angle = angle;
    EXPECT_EQ(glow_kernel_params(p, 64, 48)->angle, 0.0f) << angle;
  }
  p.angle = 90;
  EXPECT_FLOAT_EQ(glow_kernel_params(p, 64, 48)->angle, 90 * 0.017453292f);
}

}  // namespace
