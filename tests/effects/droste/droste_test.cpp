#include "effects/droste/droste.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace quorvane::effects;

// With a period of ln 2 and no twist, radii r and 2r read the same source point: on the ray
// to the right of a centre placed on pixel corners, columns 20 and 40 (and 10) agree.
TEST(Droste, RingsRepeatEveryPeriod) {
  const uint32_t n = 100;
  std::vector<uint8_t> src(n * n * 4);
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      uint8_t* p = &src[(y * n + x) * 4];
      p[0] = static_cast<uint8_t>(2 * x), p[1] = static_cast<uint8_t>(y), p[2] = 9, p[3] = 255;
    }
  }
  DrosteParameters p;
  p.centerX = 0.5f / n;
  p.centerY = 50.5f / n;
  p.innerRadius = 0.1f;
  p.outerRadius = 0.2f;
  p.rotationPerPeriod = 0;
  auto out = apply_droste(src, n, n, p);
  ASSERT_TRUE(out.has_value());
  const auto red = [&](uint32_t x) { return (*out)[(50 * n + x) * 4]; };
  EXPECT_NEAR(red(20), red(40), 1);
  EXPECT_NEAR(red(10), red(20), 1);
  // Zoom 2 halves the source radius.
  p.zoom = 2;
  auto zoomed = apply_droste(src, n, n, p);
  ASSERT_TRUE(zoomed.has_value());
  EXPECT_NE((*zoomed)[(50 * n + 12) * 4], red(12));
  auto r = droste_resident_params(DrosteParameters{.edgeMode = "transparent"}, 10, 10);
  EXPECT_EQ(r.edge, PolarEdge::clamp);
  auto bad = apply_droste(std::vector<uint8_t>(5), 1, 1, p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Droste: image size mismatch (5 vs 4)");
}

// A twist that is not finite (1e39 in a project reads as infinity) has no direction and counts
// as 0: it used to put NaN into every source position, so the whole frame showed one pixel.
TEST(Droste, EndlessTwistCountsAsNone) {
  const uint32_t n = 16;
  std::vector<uint8_t> src(n * n * 4);
  for (uint32_t i = 0; i < n * n; ++i) {
    src[i * 4] = static_cast<uint8_t>(i), src[i * 4 + 1] = static_cast<uint8_t>(i / n * 16);
    src[i * 4 + 2] = 7, src[i * 4 + 3] = 255;
  }
  DrosteParameters still;
  still.rotationPerPeriod = 0;
  const auto expected = apply_droste(src, n, n, still);
  ASSERT_TRUE(expected.has_value());
  for (const float twist : {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
    DrosteParameters p;
    p.rotationPerPeriod = twist;
    EXPECT_EQ(droste_resident_params(p, n, n).twist, 0.0f) << twist;
    const auto out = apply_droste(src, n, n, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, *expected) << twist;
  }
}

}  // namespace
