// Line spacings and thicknesses too large to be floats draw what a very large one draws:
// one line through the centre, a thickness that covers the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/cross_hatching/cross_hatching.h"

namespace quorvane::effects {
namespace {

// Opaque pixels with colour bytes from 0 to 199 in a repeating pattern; byte 10, for example, is
// 290 % 200 = 90.
std::vector<uint8_t> hatch_extreme_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 29 % 200);
  return f;
}

TEST(CrossHatchingExtremeValues, InfiniteLengthsDrawAsTheLargestOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* style;
    float spacing, thickness;
  };
  const Row rows[] = {{"classic", inf, 0.15f},
                      {"etching", inf, 0.15f},
                      {"classic", 0.4f, inf},
                      {"etching", inf, inf}};
  const std::vector<uint8_t> px = hatch_extreme_frame(24, 16);
  for (const Row& r : rows) {
    CrossHatchingParameters endless;
    endless.style = r.style;
    endless.lineSpacing = r.spacing;
    endless.lineThickness = r.thickness;
    endless.hatchLineRoughness = 0.0f;
    CrossHatchingParameters large = endless;
    // Just the infinite fields are replaced, so both records agree in everything else. 1e37 is
    // still a finite float, which leaves room for some scaling before it overflows.
    if (std::isinf(r.spacing)) large.lineSpacing = 1e37f;
    if (std::isinf(r.thickness)) large.lineThickness = 1e37f;
    // large was copied before the units were set, so the chain has to assign them on both records.
    // With different units the two frames would not be comparable.
    large.lineSpacingUnit = large.lineThicknessUnit = endless.lineSpacingUnit =
        endless.lineThicknessUnit = "px";
    const auto b = resolve_cross_hatching_params(endless, 24, 16);
    // An infinity left in the block could turn into NaN in later arithmetic, for instance when
    // subtracted from itself, and equal frames alone would not show that.
    EXPECT_TRUE(std::isfinite(b.line_spacing) && std::isfinite(b.line_thickness)) << r.style;
    EXPECT_EQ(cross_hatching_cpu(px, b),
              cross_hatching_cpu(px, resolve_cross_hatching_params(large, 24, 16)))
        << r.style << " " << r.spacing << " " << r.thickness;
  }
}

TEST(CrossHatchingExtremeValues, InfiniteCustomAnglesHatchAtZero) {
  CrossHatchingParameters p;
  p.style = "custom";
  for (float& a : p.customAngles) a = std::numeric_limits<float>::infinity();
  const auto b = resolve_cross_hatching_params(p, 24, 16);
  // Infinity has no direction and its sine is NaN, so the resolver must replace it with exactly
  // zero, in all four slots.
  for (float a : b.angles_rad) EXPECT_EQ(a, 0.0f);
}

}  // namespace
}  // namespace quorvane::effects
