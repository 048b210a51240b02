// The directional stretch gather on the software driver.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/stretch/directional_stretch.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

TEST(WarpDirectionalStretch, ForwardSmearsAlongTheDirectionOnly) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 40, h = 20;
  std::vector<uint8_t> src(size_t{w} * h * 4, 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = &src[(size_t{y} * w + 10) * 4];  // one white column
    p[0] = p[1] = p[2] = 255;
  }
  for (size_t i = 3; i < src.size(); i += 4) src[i] = 255;
  effects::DirectionalStretchParameters p;
  p.stretchDistance = 8;
  p.stretchDistanceUnit = "px";
  p.stretchSamples = 8;
  p.stretchDecay = 1;
  auto out = effects::run_directional_stretch(src, w, h, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  auto red = [&](const std::vector<uint8_t>& f, uint32_t x) { return f[(size_t{5} * w + x) * 4]; };
  EXPECT_GT(red(*out, 14), 0);   // the column streaks to the right (angle 0)
  EXPECT_EQ(red(*out, 7), 0);    // nothing to its left
  p.stretchMode = "backward";
  auto back = effects::run_directional_stretch(src, w, h, p).value();
  EXPECT_GT(red(back, 7), 0);
  EXPECT_EQ(red(back, 14), 0);
}

}  // namespace
}  // namespace quorvane::gpu
