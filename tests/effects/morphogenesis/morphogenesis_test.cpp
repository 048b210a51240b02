/*
 * Checks, without a GPU, how morphogenesis parameters are resolved into the numbers of the pass's
 * block, and the message for a buffer of the wrong size.
 */
#include "effects/morphogenesis/morphogenesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace quorvane::effects;
using P = MorphogenesisParameters;

TEST(Morphogenesis, PerPixelBlock) {
  P p;
  p.spacing = 10.0f;
  p.spacingUnit = "px";
  auto b = morphogenesis_resident_params(p, 400, 300, 0.5f);
  EXPECT_EQ(b.kernel_id, 50u);
  EXPECT_EQ(b.width, 400u);
  // Pixel spacing is multiplied by the scale, 10 x 0.5 = 5. Percent spacing is taken from the
  // shorter side, 10 % of 300 = 30, and ignores the scale. A spacing of 1 is raised to 2.
  EXPECT_EQ(b.params_a.x, 5.0f);
  p.spacingUnit = "%";
  EXPECT_EQ(morphogenesis_resident_params(p, 400, 300, 0.5f).params_a.x, 30.0f);
  p.spacing = 1.0f;
  p.spacingUnit = "px";
  EXPECT_EQ(morphogenesis_resident_params(p, 400, 300).params_a.x, 2.0f);
  p.seed = 0x12345678u;
  p.angle = -90.0f;
  p.phase = -0.25f;
  p.pattern = "bubbles";
  p.outputMode = "tint";
  p.foregroundColor = "#ff8000";
  p.invert = true;
  p.contourDensity = 12.0f;
  p.thickness = 3.0f;
  b = morphogenesis_resident_params(p, 10, 10);
  EXPECT_EQ(b.params_b.x, 0.75f);
  // The seed travels as two halves, 0x5678 = 22136 and 0x1234 = 4660, since a float cannot hold
  // every 32-bit integer exactly.
  EXPECT_EQ(b.params_b.y, 22136.0f);
  EXPECT_EQ(b.params_b.z, 4660.0f);
  EXPECT_EQ(b.params_b.w, 3.0f);
  EXPECT_EQ(b.params_c.x, 255.0f);
  EXPECT_EQ(b.params_c.y, 128.0f);
  EXPECT_EQ(b.params_c.w, 2.0f);
  EXPECT_EQ(b.params_d.w, 1.0f);
  EXPECT_NEAR(b.params_e.z, 270.0f * std::numbers::pi_v<float> / 180.0f, 1e-6f);
  EXPECT_EQ(b.params_f.x, 8.0f);
  EXPECT_EQ(b.params_a.y, 1.0f);
}

TEST(Morphogenesis, SizeMessage) {
  const std::vector<uint8_t> f(4 * 4 * 4, 1);
  EXPECT_EQ(run_morphogenesis(std::span(f).first(10), 4, 4, P{}, 1.0f).error(),
            "Morphogenesis input size mismatch: expected 64 bytes, got 10");
}

}  // namespace
