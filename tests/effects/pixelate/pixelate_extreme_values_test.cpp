// Blocks too wide to be a float: one block spans the whole axis, as a very wide block does.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "effects/pixelate/pixelate.h"

namespace quorvane::effects {
namespace {

TEST(PixelateExtremeValues, AnInfiniteBlockSizeIsOneBlockOverTheAxis) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float offset : {0.0f, 0.25f, -3.0f}) {
    const std::vector<AxisCell> wide = build_axis_lut(8, offset, 1e30f);
    const std::vector<AxisCell> endless = build_axis_lut(8, offset, inf);
    ASSERT_EQ(endless.size(), 8u);
    for (size_t i = 0; i < endless.size(); ++i) {
      EXPECT_EQ(endless[i].lo, wide[i].lo) << offset << " " << i;
      EXPECT_EQ(endless[i].hi, 8u) << offset << " " << i;
      EXPECT_EQ(endless[i].centre, wide[i].centre) << offset << " " << i;
      EXPECT_EQ(endless[i].span_start, 0u) << offset << " " << i;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
