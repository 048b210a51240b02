// The pixel stretch pass on the software driver.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/stretch/pixel_stretch.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

TEST(WarpPixelStretch, StreaksCarryTheBaseEdgeAndLeaveTheOutside) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> src(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &src[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4), p[1] = static_cast<uint8_t>(y * 5), p[2] = 30, p[3] = 255;
    }
  }
  effects::PixelStretchParameters p;
  p.corners = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
  p.baseEdge = 0;  // the top edge, dragged down
  p.bilinear = false;
  auto out = effects::run_pixel_stretch(src, w, h, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  auto px = [&](const std::vector<uint8_t>& f, uint32_t x, uint32_t y) { return &f[(size_t{y} * w + x) * 4]; };
  for (uint32_t y : {2u, 45u}) {
    for (uint32_t x = 0; x < w; x += 7) {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(px(*out, x, y)[c], px(src, x, y)[c]);
    }
  }
  // Inside, every row shows the row of the base edge (y = 12), column for column.
  for (uint32_t y = 16; y < 34; y += 3) {
    for (uint32_t x = 20; x < 44; x += 4) {
      EXPECT_NEAR(px(*out, x, y)[1], src[(12 * w + x) * 4 + 1], 1) << x << "," << y;
      EXPECT_NEAR(px(*out, x, y)[0], px(src, x, y)[0], 1) << x << "," << y;
    }
  }
  p.extent = 0.5f;
  auto half = effects::run_pixel_stretch(src, w, h, p).value();
  EXPECT_EQ(px(half, 30, 32)[1], px(src, 30, 32)[1]);  // beyond the middle: unchanged
}

}  // namespace
}  // namespace quorvane::gpu
