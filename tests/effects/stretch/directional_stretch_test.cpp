/*
 * Checks how directional_stretch_resident_params resolves stretch settings for a frame size, and
 * which errors run_directional_stretch reports. Resolution has three outcomes: an error, success
 * with no work to do, or success with a parameter block. The tests unwrap the two layers
 * separately.
 */
#include "effects/stretch/directional_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace quorvane::effects;

TEST(DirectionalStretchResolve, DistanceFirstThenModeAndClamps) {
  DirectionalStretchParameters p;
  p.stretchMode = "Forward";
  p.stretchDistance = 0.0005f;
  p.stretchDistanceUnit = "px";
  auto r = directional_stretch_resident_params(p, 400, 300);
  ASSERT_TRUE(r.has_value());
  // A reach of 0.0005 px leaves nothing to draw, so the inner optional is empty. The unusable mode
  // name goes unreported because the distance is examined first.
  EXPECT_FALSE(r->has_value());
  p.stretchDistance = 10;
  p.stretchDistanceUnit = "%";
  EXPECT_EQ(directional_stretch_resident_params(p, 400, 300).error(),
            "Unknown directional stretch mode: Forward");
  p.stretchMode = "bi";
  p.stretchSamples = 1000;
  p.centerX = 1.5f;
  auto g = directional_stretch_resident_params(p, 400, 300).value().value();
  // 10% of the shorter side, 300, gives 30 px.
  EXPECT_FLOAT_EQ(g.length_px, 30);
  EXPECT_EQ(g.samples, 256u);
  EXPECT_EQ(g.p3, 2.0f);
  EXPECT_EQ(g.p5, 1.0f);
  p.stretchSamples = 0;
  EXPECT_EQ(directional_stretch_resident_params(p, 400, 300)->value().samples, 1u);
}

// An endless reach (1e39 in a project reads as infinity) is held to the farthest one and an
// endless angle counts as 0: the block is the one of those finite twins, where the taps were
// not numbers and the frame came out transparent.
TEST(DirectionalStretchResolve, EndlessReachAndAngleGiveTheFiniteTwinsBlock) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    // A pointer to member lets one loop body vary either the distance or the angle.
    float DirectionalStretchParameters::*field;
    const char* unit;
    float endless, twin;
  };
  for (const Case c : {Case{&DirectionalStretchParameters::stretchDistance, "px", inf, 16777216.0f},
                       Case{&DirectionalStretchParameters::stretchDistance, "%", inf, 16777216.0f},
                       Case{&DirectionalStretchParameters::stretchAngle, "px", inf, 0},
                       Case{&DirectionalStretchParameters::stretchAngle, "%", -inf, 0}}) {
    DirectionalStretchParameters p;
    p.stretchDistanceUnit = c.unit;
    p.stretchAngle = 90;
    p.stretchDistance = 12;
    // The finite twin is a length in pixels, so it must be resolved as px even when the endless
    // value is given in percent.
    if (c.field == &DirectionalStretchParameters::stretchDistance) p.stretchDistanceUnit = "px";
    p.*c.field = c.twin;
    const auto want = directional_stretch_resident_params(p, 40, 30).value().value();
    p.stretchDistanceUnit = c.unit;
    p.*c.field = c.endless;
    const auto got = directional_stretch_resident_params(p, 40, 30).value().value();
    // Checked before the byte comparison, which would also accept two blocks holding the same NaN.
    EXPECT_TRUE(std::isfinite(got.dir_x) && std::isfinite(got.dir_y));
    EXPECT_TRUE(std::isfinite(got.length_px));
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof(got))) << c.unit << " " << c.endless;
  }
}

TEST(DirectionalStretch, NeedsAGpu) {
  DirectionalStretchParameters p;
  auto out = run_directional_stretch(std::vector<uint8_t>(16, 3), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Directional Stretch requires a GPU adapter: ")) << out.error();
  out = run_directional_stretch(std::vector<uint8_t>(3), 1, 1, p);
  // One pixel needs 4 bytes. The size error appears even where no adapter exists, so it takes
  // precedence over the GPU error.
  EXPECT_EQ(out.error(), "Directional Stretch: image size mismatch (3 vs 4)");
}

}  // namespace
