// A bloom radius too large for its square to be a float still gives octaves of at most 200
// taps a side with finite weights that sum to 1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "effects/optics/optics.h"

namespace quorvane::effects {
namespace {

TEST(BloomExtremeRadius, OctavesStayBoundedAndFinite) {
  for (const float radius : {std::numeric_limits<float>::infinity(), 1e30f, 3e20f}) {
    OpticsParameters p;
    p.radius = radius;
    p.radiusUnit = "px";
    p.scales = 6;
    const auto plan = bloom_octave_plan(p, 48, 32, 0.9f);
    ASSERT_TRUE(plan) << radius;
    ASSERT_FALSE(plan->octaves.empty());
    for (const auto& o : plan->octaves) {
      EXPECT_GE(o.radius, 1) << radius;
      EXPECT_LE(o.radius, 200) << radius;
      ASSERT_EQ(o.weights.size(), static_cast<size_t>(2 * o.radius + 1)) << radius;
      for (float w : o.weights) EXPECT_TRUE(std::isfinite(w)) << radius;
      EXPECT_NEAR(std::accumulate(o.weights.begin(), o.weights.end(), 0.0), 1.0, 1e-4) << radius;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
