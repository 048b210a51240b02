/*
 * Checks how stipple_resident_params turns a record and frame size into the numeric block,
 * including limits and name codes, and how run_stipple treats frame sizes. One record is resolved
 * twice with opposite extremes to reach both ends of the limits.
 */
#include "effects/stipple/stipple.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvane::effects;
using Colour = std::array<float, 4>;

TEST(Stipple, BlockFromTheRecord) {
  StippleParameters p;
  p.spacing = 1.0f;
  p.spacingUnit = "px";
  p.gamma = 0.0f;
  p.density = 2.0f;
  p.minDotScale = 0.8f;
  p.dotShape = "Star";
  p.distribution = "grid";
  p.printInkColor = "#ff0000";  // ignored outside duotone
  auto b = stipple_resident_params(p, 1000, 500);
  // Spacing of 1 px is raised to the minimum of 2. With "%" further down, 1% of the shorter side,
  // 500, gives 5.
  EXPECT_EQ(b.spacing, 2.0f);
  EXPECT_EQ(b.gamma, 0.05f);
  EXPECT_EQ(b.density, 1.5f);
  EXPECT_EQ(b.min_dot_scale, 0.5f);
  EXPECT_EQ(b.dot_shape, 0u);
  EXPECT_EQ(b.distribution, 0u);
  EXPECT_EQ(b.ink, (Colour{0.0625f, 0.0625f, 0.0625f, 1.0f}));
  EXPECT_EQ(b.paper, (Colour{1.0f, 1.0f, 1.0f, 1.0f}));
  p.spacing = 1.0f;
  p.spacingUnit = "%";
  p.gamma = 9.0f;
  p.density = -1.0f;
  p.dotShape = "star";
  p.distribution = "blue_noise";
  p.printColorMode = "duotone";
  p.printPaperColor = "no colour";
  b = stipple_resident_params(p, 1000, 500);
  EXPECT_EQ(b.spacing, 5.0f);
  EXPECT_EQ(b.gamma, 5.0f);
  EXPECT_EQ(b.density, 0.0f);
  EXPECT_EQ(b.dot_shape, 5u);
  EXPECT_EQ(b.distribution, 1u);
  EXPECT_EQ(b.ink, (Colour{1.0f, 0.0f, 0.0f, 1.0f}));
  // In duotone an unreadable paper colour becomes black, not the white used outside it.
  EXPECT_EQ(b.paper, (Colour{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(Stipple, FrameChecks) {
  auto bad = run_stipple(std::vector<uint8_t>(15), 2, 2, StippleParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stipple input size mismatch: expected 16 bytes (2x2 RGBA), got 15");
  // A frame with a zero side is a success with no bytes, not an error.
  EXPECT_TRUE(run_stipple({}, 0, 2, StippleParameters{})->empty());
}

}  // namespace
