/*
 * Checks the luminance field helpers on small frames whose gradients, luminances and blurs can be
 * worked out by hand.
 */
#include "effects/effect_field/luminance_field.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvane::effects {
namespace {

TEST(LuminanceField, GradientsOfUniformRampAndSingleRowFrames) {
  const std::vector<float> uniform(5 * 4, 40.0f);
  for (const auto& [gx, gy] : field_gradient(uniform, 5, 4)) {
    EXPECT_EQ(gx, 0.0f);
    EXPECT_EQ(gy, 0.0f);
  }
  std::vector<float> ramp(6 * 3);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 6);
  const auto g = field_gradient(ramp, 6, 3);
  for (uint32_t y = 0; y < 3; ++y) {
    // Neighbours past the border repeat the edge pixel while the difference is still halved: (1 -
    // 0) / 2 at the left edge against (4 - 2) / 2 = 1 inside.
    EXPECT_EQ(g[y * 6 + 0].first, 0.5f);
    EXPECT_EQ(g[y * 6 + 3].first, 1.0f);
    EXPECT_EQ(g[y * 6 + 5].first, 0.5f);
    EXPECT_EQ(g[y * 6 + 2].second, 0.0f);
  }
  const std::vector<float> row = {3, 9, 1, 4};
  for (const auto& [gx, gy] : field_gradient(row, 4, 1)) EXPECT_EQ(gy, 0.0f);
}

TEST(LuminanceField, LuminanceWeightsAndTheVerticalPass) {
  // The first pixel has alpha 7 and still yields 255, so alpha doesn't scale the luminance.
  const std::vector<uint8_t> px = {255, 255, 255, 7, 10, 20, 30, 255};
  const auto l = luminance_field(px, 2, 1);
  EXPECT_FLOAT_EQ(l[0], 255.0f);
  EXPECT_FLOAT_EQ(l[1], 0.2126f * 10 + 0.7152f * 20 + 0.0722f * 30);
  EXPECT_TRUE(luminance_blur_weights(0.0f).empty());
  const auto w = luminance_blur_weights(0.2f);
  ASSERT_EQ(w.size(), 3u);  // r = max(ceil(0.6), 1)
  EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0f), 1.0f, 1e-6f);
  // Clamp-to-edge rows: a column 0, 0, 9 blurred by (1/4, 1/2, 1/4).
  const std::vector<float> col = {0, 0, 9};
  const std::vector<float> taps = {0.25f, 0.5f, 0.25f};
  // The last row sees itself twice: 0.25 * 0 + 0.5 * 9 + 0.25 * 9 = 6.75.
  EXPECT_EQ(blur_field_vertical(col, 1, 3, taps), (std::vector<float>{0.0f, 2.25f, 6.75f}));
}

}  // namespace
}  // namespace quorvane::effects
