// Blocks too wide to be a float: one block spans the whole axis, as a very wide block does.
#include <gtest/gtest.h>

#include <cmath>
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

// A grid shifted past any frame is still a grid of blocks over the picture: an endless shift
// counts as none, and a far one as its remainder within one block (whole blocks move nothing).
// Unreduced, every block fell off the axis and the frame came back transparent.
TEST(PixelateExtremeValues, AFarOrEndlessGridShiftStillCoversTheFrame) {
  const uint32_t w = 12, h = 9;
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : uint8_t(i * 7 + 3);
  const float inf = std::numeric_limits<float>::infinity();
  PixelateParameters p;
  p.blockWidth = 3.2f;
  p.blockWidthUnit = "px";
  p.blockHeight = 2.5f;
  p.blockHeightUnit = "px";
  const auto shifted = [&](float x, float y) {
    PixelateParameters q = p;
    q.offsetX = x;
    q.offsetY = y;
    auto out = run_pixelate(frame, w, h, q);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::vector<uint8_t>{};
  };
  const std::vector<uint8_t> none = shifted(0, 0);
  struct Case {
    float x, y;
    float same_x, same_y;  // the shift that draws the same grid
  };
  for (const Case c : {Case{inf, 0, 0, 0}, Case{0, -inf, 0, 0}, Case{-inf, inf, 0, 0},
                       Case{32000000.0f, 0, std::fmod(32000000.0f, 3.2f), 0},
                       Case{0, -1e10f, 0, std::fmod(-1e10f, 2.5f)},
                       Case{1e30f, -1e30f, std::fmod(1e30f, 3.2f), std::fmod(-1e30f, 2.5f)}}) {
    const std::vector<uint8_t> got = shifted(c.x, c.y);
    ASSERT_EQ(got.size(), frame.size()) << c.x << " " << c.y;
    for (size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], 255) << c.x << " " << c.y;
    EXPECT_EQ(got, shifted(c.same_x, c.same_y)) << c.x << " " << c.y;
  }
  EXPECT_EQ(shifted(inf, -inf), none);
}

}  // namespace
}  // namespace quorvane::effects
