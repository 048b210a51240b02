/*
 * Checks how a record becomes the numeric block used for drawing, and the frame checks of
 * apply_cross_hatching. One record is edited in stages, so earlier values stay in force until
 * overwritten.
 */
#include "effects/cross_hatching/cross_hatching.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvane::effects;
using Four = std::array<float, 4>;

TEST(CrossHatching, BlockFromTheRecord) {
  CrossHatchingParameters p;
  p.layerCount = 0;
  p.lineSpacing = 0.2f;
  p.lineSpacingUnit = "px";
  p.lineThickness = 0.0f;
  p.lineThicknessUnit = "px";
  // Names match by exact case: "Etching" gets no jitter and "CMYK" falls back to mode 0. An
  // unreadable ink colour becomes opaque black.
  p.style = "Etching";
  p.printColorMode = "CMYK";
  p.printInkColor = "not a colour";
  p.hatchInkDensity = 2.0f;
  p.background = "blackPaper";
  auto b = resolve_cross_hatching_params(p, 200, 100);
  EXPECT_EQ(b.layer_count, 1u);
  EXPECT_EQ(b.line_spacing, 1.0f);
  EXPECT_EQ(b.line_thickness, 0.25f);
  EXPECT_EQ(b.angles_rad, (Four{0.7853982f, 2.3561945f, 1.5707964f, 0.0f}));
  EXPECT_EQ(b.jitter, 0.0f);
  EXPECT_EQ(b.color_mode, 0u);
  EXPECT_EQ(b.ink, (Four{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(b.hatch_ink_density, 1.25f);
  EXPECT_EQ(b.background_mode, 1u);
  p.layerCount = 9;
  p.style = "etching";
  p.printColorMode = "cmyk";
  p.lineSpacing = 2.0f;
  p.lineSpacingUnit = "%";
  b = resolve_cross_hatching_params(p, 200, 100);
  EXPECT_EQ(b.layer_count, 4u);
  EXPECT_EQ(b.jitter, 1.5f);
  // Etching turns the first angle from 45 to 43 degrees, 0.7505 radians.
  EXPECT_EQ(b.angles_rad[0], 0.75049156f);
  EXPECT_EQ(b.color_mode, 2u);
  // Percentages refer to the shorter side: 2% of 100 is 2, where the width would give 4.
  EXPECT_EQ(b.line_spacing, 2.0f);
  p.style = "custom";
  p.customAngles = {90.0f, 0.0f, 180.0f, 45.0f};
  EXPECT_FLOAT_EQ(resolve_cross_hatching_params(p, 10, 10).angles_rad[0], 1.5707964f);
}

TEST(CrossHatching, FrameChecks) {
  auto bad = apply_cross_hatching(std::vector<uint8_t>(15), 2, 2, CrossHatchingParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "cross_hatching input size mismatch: expected 16 bytes (2x2 RGBA), got 15");
  EXPECT_TRUE(apply_cross_hatching({}, 0, 2, CrossHatchingParameters{})->empty());
}

}  // namespace
