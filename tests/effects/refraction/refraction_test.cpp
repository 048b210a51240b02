/*
 * Checks the parameter block that refraction_resident_params derives from the settings and a frame
 * size, then the errors of run_refraction. The block tests need no GPU; the last test expects a
 * run where no adapter is available.
 */
#include "effects/refraction/refraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace quorvane::effects;

TEST(RefractionResolve, ScanLinesCoverTheFrame) {
  RefractionParameters p;
  p.scanDirection = 30;
  auto g = refraction_resident_params(p, 100, 50);
  EXPECT_EQ(g.major_x, 1u);
  EXPECT_NEAR(g.slope, 0.57735f, 1e-5);
  // The slope is tan 30 degrees, so a line drifts 57.7 rows over 100 columns, rounded up to 58.
  // Covering 50 rows then takes 50 + 58 = 108 lines.
  EXPECT_EQ(g.line_off, 58.0f);
  EXPECT_EQ(g.n_lines, 108u);
  p.scanDirection = 0;
  g = refraction_resident_params(p, 100, 50);
  EXPECT_EQ(g.slope, 0.0f);
  EXPECT_EQ(g.n_lines, 50u);
  EXPECT_EQ(g.forward, 1u);
  p.scanDirection = 180;
  EXPECT_EQ(refraction_resident_params(p, 100, 50).forward, 0u);
  p.scanDirection = 90;
  g = refraction_resident_params(p, 100, 50);
  EXPECT_EQ(g.major_x, 0u);
  // At 90 degrees the lines run along the height, one for each of the 100 columns; the bound
  // leaves room for one more from rounding.
  EXPECT_LE(g.n_lines, 101u);
  p.lineSpacing = 0.2f;
  p.lineSpacingUnit = "px";
  p.refractionStrength = 2;
  g = refraction_resident_params(p, 100, 50);
  // A spacing of 0.2 px counts as 1 px, which gives one full turn, 2 pi, per pixel.
  EXPECT_FLOAT_EQ(g.omega, 6.2831855f);
  EXPECT_FLOAT_EQ(g.fm_gain, 22.0f);
}

// An endless scan direction, line direction or line offset (1e39 in a project reads as
// infinity) counts as 0: the block is the one of that twin, where a slope or carrier that was
// not a number left the frame transparent or black.
TEST(RefractionResolve, EndlessDirectionsAndOffsetGiveTheZeroBlock) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float RefractionParameters::*field : {&RefractionParameters::scanDirection,
                                             &RefractionParameters::lineDirection,
                                             &RefractionParameters::lineOffset}) {
    RefractionParameters p;
    p.scanDirection = 30;
    p.lineDirection = 45;
    p.lineOffset = 0.25f;
    p.*field = 0;
    const auto want = refraction_resident_params(p, 100, 50);
    for (const float endless : {inf, -inf}) {
      p.*field = endless;
      const auto got = refraction_resident_params(p, 100, 50);
      // Comparing bytes is stricter than comparing floats: a -0.0 in place of 0.0 would fail here.
      EXPECT_EQ(0, std::memcmp(&got, &want, sizeof(got))) << endless;
    }
  }
}

TEST(Refraction, NeedsAGpuAndChecksTheSize) {
  RefractionParameters p;
  auto out = run_refraction(std::vector<uint8_t>(16, 1), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Refraction requires a GPU adapter: ")) << out.error();
  out = run_refraction(std::vector<uint8_t>(3), 1, 1, p);
  ASSERT_FALSE(out.has_value());
  // The size error appears although no adapter is available, so the size is checked before the GPU
  // is asked for.
  EXPECT_EQ(out.error(), "Refraction: image size mismatch (3 vs 4)");
}

}  // namespace
