/*
 * Checks the parameter block built from the risograph settings and frame size: inks, plate
 * offsets, screen angles and limited values. risograph_params fills the plain block, while
 * pack_risograph_print_params also turns on the enhanced mode and its print fields. The last test
 * ends with the frame size checks of run_risograph.
 */
#include "effects/risograph/risograph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvane::effects;
using Ink = std::array<float, 4>;

TEST(Risograph, DefaultBlock) {
  const RisographParameters p;
  const auto b = risograph_params(p, 1000, 500);
  EXPECT_EQ(b.color_count, 2u);
  EXPECT_EQ(b.halftone_on, 1u);
  EXPECT_EQ(b.inks[0], (Ink{0x1A / 255.0f, 0x1A / 255.0f, 0x1A / 255.0f, 0.0f}));
  EXPECT_EQ(b.inks[1], (Ink{1.0f, 0x48 / 255.0f, 0xB0 / 255.0f, 0.0f}));
  // Two colours are in use, so the remaining ink slots hold white.
  EXPECT_EQ(b.inks[2], (Ink{1.0f, 1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(b.inks[3], (Ink{1.0f, 1.0f, 1.0f, 0.0f}));
  // The percentage is taken of 500, not of 1000: 0.3 % gives 1.5 pixels. The dot size below
  // follows the same rule, 0.4 % giving 2.
  const float m = 0.3f * 500.0f / 100.0f;
  EXPECT_EQ(b.offsets[0], (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_NEAR(b.offsets[1][0], 0.7648422f * m, 1e-5f);
  EXPECT_NEAR(b.offsets[3][1], -0.88345474f * m, 1e-5f);
  EXPECT_FLOAT_EQ(b.dot_size, 2.0f);
  EXPECT_EQ(b.enhanced_mode, 0u);
  // The record's default is 0.72, yet the plain block leaves this at 0 along with the enhanced
  // mode.
  EXPECT_EQ(b.black_generation, 0.0f);
}

TEST(Risograph, CountsPhasesChaosAndRanges) {
  RisographParameters p;
  p.colorCount = 0;
  EXPECT_EQ(risograph_params(p, 10, 10).color_count, 1u);
  p.colorCount = 9;
  EXPECT_EQ(risograph_params(p, 10, 10).color_count, 4u);

  p.misregistration = 4.0f;
  p.misregistrationUnit = "px";
  p.misregistrationDirection = "horizontal";
  p.registrationPhase = 0.25f;
  const auto quarter = risograph_params(p, 10, 10);
  // A phase of 0.25 is a quarter turn: the horizontal offset (4, 0) becomes (0, 4). A phase of
  // -0.75 wraps to the same turn, and plate 3 lies twice as far out as plate 1, hence 8.
  EXPECT_NEAR(quarter.offsets[1][0], 0.0f, 1e-5f);
  EXPECT_NEAR(quarter.offsets[1][1], 4.0f, 1e-5f);
  p.registrationPhase = -0.75f;
  EXPECT_NEAR(risograph_params(p, 10, 10).offsets[3][1], 8.0f, 1e-5f);

  p.registrationPhase = 0.0f;
  p.registrationChaos = 0.5f;
  p.registrationSeed = 3;
  const auto jittered = risograph_params(p, 10, 10);
  // Chaos 0.5 moves the plate by half of the 4 pixels, in a direction this check leaves open, so
  // the distance from the unjittered (4, 0) is measured.
  EXPECT_NEAR(std::hypot(jittered.offsets[1][0] - 4.0f, jittered.offsets[1][1]), 2.0f, 1e-4f);
  p.misregistration = -5.0f;
  const auto none = risograph_params(p, 10, 10);
  // A negative misregistration counts as 0, and the jitter scales with it, so no plate moves even
  // with chaos still at 0.5.
  for (const auto& o : none.offsets) EXPECT_EQ(o, (std::array<float, 2>{0.0f, 0.0f}));

  p.risoInk1Angle = -30.0f;
  p.dotSize = 0.1f;
  p.dotSizeUnit = "px";
  p.saturation = 5.0f;
  p.risoInkDensity = 2.0f;
  const auto b = risograph_params(p, 10, 10);
  // An angle of -30 degrees wraps to 330 before it is turned into radians.
  EXPECT_FLOAT_EQ(b.screen_angles[0], 330.0f * 0.017453292f);
  EXPECT_EQ(b.dot_size, 1.0f);
  EXPECT_EQ(b.saturation, 3.0f);
  EXPECT_EQ(b.ink_density, 1.25f);
}

TEST(Risograph, InksFromPalettesAndCustomStops) {
  RisographParameters p;
  p.palette = "custom";
  p.colorCount = 3;
  p.stops = {ColorStop{}, ColorStop{}};
  p.stops[0].color = "#ff0000";
  p.stops[0].position = 0.0f;
  p.stops[1].color = "#0000ff";
  p.stops[1].position = 1.0f;
  const auto b = risograph_params(p, 10, 10);
  EXPECT_EQ(b.inks[0], (Ink{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(b.inks[2], (Ink{0.0f, 0.0f, 1.0f, 0.0f}));
  // Three inks spread over two stops fall at 0, 0.5 and 1, so the middle one is an even blend of
  // red and blue.
  EXPECT_NEAR(b.inks[1][0], 0.5f, 0.02f);
  p.palette = "no such palette";  // an unknown name takes the custom stops
  EXPECT_EQ(risograph_params(p, 10, 10).inks[0], b.inks[0]);
}

TEST(Risograph, PrintFieldsAndFrameChecks) {
  RisographParameters p;
  p.printInkLimit = 1.4f;
  p.printTrapping = -1.0f;
  p.printSeed = 9;
  const auto b = pack_risograph_print_params(p, 4, 4, 3);
  EXPECT_EQ(b.enhanced_mode, 1u);
  EXPECT_EQ(b.quality_octaves, 3u);
  EXPECT_EQ(b.print_seed, 9u);
  // The print fields are held between 0 and 1 here: 1.4 becomes 1 and the trapping of -1 becomes
  // 0.
  EXPECT_EQ(b.ink_limit, 1.0f);
  EXPECT_EQ(b.trapping, 0.0f);
  EXPECT_FLOAT_EQ(b.overprint, 0.72f);
  auto bad = run_risograph(std::vector<uint8_t>(15), 2, 2, p, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "risograph input size mismatch: expected 16 bytes (2x2 RGBA), got 15");
  EXPECT_TRUE(run_risograph({}, 0, 2, p, 1)->empty());
}

}  // namespace
