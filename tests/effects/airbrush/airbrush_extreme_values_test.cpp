// Glow radii too wide for the glow's reduction factors: from 48 x the longer side on the
// glow is one flat cell over the frame, whatever the radius.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "effects/airbrush/airbrush.h"

namespace quorvane::effects {
namespace {

TEST(AirbrushExtremeValues, HugeGlowRadiiGlowAsTheWidestOne) {
  constexpr uint32_t w = 8, h = 5;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 41 % 256);
  AirbrushParameters p;
  p.airbrushGlow = 1.0f;
  p.airbrushGlowThreshold = 0.0f;
  p.airbrushGlowRadiusUnit = "px";
  p.airbrushGlowRadius = 48.0f * (w + 1);
  auto want = apply_airbrush_cpu(px, w, h, p);
  ASSERT_TRUE(want);
  for (const float radius : {1e12f, 1e30f, std::numeric_limits<float>::infinity()}) {
    p.airbrushGlowRadius = radius;
    EXPECT_EQ(resolve_airbrush_params(p, w, h).glow_radius_px, 48.0f * (w + 1)) << radius;
    auto out = apply_airbrush_cpu(px, w, h, p);
    ASSERT_TRUE(out) << radius;
    EXPECT_EQ(*out, *want) << radius;
  }
}

}  // namespace
}  // namespace quorvane::effects
