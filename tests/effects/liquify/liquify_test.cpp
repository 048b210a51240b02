/*
 * Warps small synthetic frames and reads from the output bytes which source pixel was sampled. The
 * frames store a pixel's own column in red and its row in green, so a red of 40 means that column
 * 40 was read. On top of this the tests cover the anchor kinds, the boundary modes, overflowing
 * pushes and the unchanged copy.
 */
#include "effects/liquify/liquify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvane::effects;

// Coordinates are stored as bytes, so they identify a pixel just up to 255; the tests stay at 100
// or below. Blue and alpha are constant.
std::vector<uint8_t> column_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 3, p[3] = 255;
    }
  }
  return f;
}

// Leaves dy and radius at the struct's defaults; a test that needs other values sets them on the
// result.
LiquifyAnchor anchor(std::string kind, float x, float y, float dx, float strength = 1) {
  LiquifyAnchor a;
  a.kind = std::move(kind);
  a.x = x, a.y = y, a.dx = dx, a.strength = strength;
  return a;
}

TEST(Liquify, ForwardWarpReadsBehindThePushAndCentresOfOtherKindsStay) {
  const uint32_t n = 100;
  const auto src = column_frame(n, n);
  struct Case {
    LiquifyAnchor a;
    uint8_t centre_red;
  };
  // A push of 0.1 on a 100-pixel frame is 10 pixels, so the centre reads column 50 - 10 = 40. The
  // other three kinds move pixels around the anchor and leave its own pixel at 50.
  const Case cases[] = {{anchor("forward_warp", 0.5f, 0.5f, 0.1f), 40},
                        {anchor("twirl", 0.5f, 0.5f, 0, 2), 50},
                        {anchor("pucker", 0.5f, 0.5f, 0, 1), 50},
                        {anchor("bloat", 0.5f, 0.5f, 0, 1), 50}};
  for (const Case& c : cases) {
    LiquifyParameters p;
    p.anchors = {c.a};
    // Without interpolation an output red is exactly one source column, not a mix of two.
    p.bilinear = false;
    auto out = apply_liquify(src, n, n, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)[(50 * n + 50) * 4], c.centre_red) << c.a.kind;
    // The unmoved centre would also pass if nothing were warped, so the frame as a whole must
    // differ.
    EXPECT_NE(*out, src) << c.a.kind;
  }
}

TEST(Liquify, BoundariesFoldASourceLeftOfTheFrame) {
  const uint32_t n = 100;
  const auto src = column_frame(n, n);
  // Anchor at the left edge pushing one pixel right: column 0 reads column -1.
  for (auto [boundary, red] : {std::pair{"clamp", 0}, std::pair{"mirror", 0}, std::pair{"wrap", 99}}) {
    LiquifyParameters p;
    // The push is 0.01 x 100 = 1 pixel and row 50 passes through the anchor. Mirror folds column
    // -1 onto 0, repeating the edge pixel, while wrap takes it to 99.
    p.anchors = {anchor("forward_warp", 0, 0.5f, 0.01f)};
    p.boundary = boundary;
    auto out = apply_liquify(src, n, n, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)[(50 * n + 0) * 4], red) << boundary;
  }
}

TEST(Liquify, APushThatOverflowsReadsTheFirstPixelInEveryBoundaryAndSampling) {
  // dx x m x strength overflows to an infinite push: the source position is minus infinity
  // (clamped to 0) or, folded by wrap or mirror, not a number, which reads position 0.
  const uint32_t w = 6, h = 5;
  const auto src = column_frame(w, h);
  for (const char* boundary : {"clamp", "wrap", "mirror"}) {
    for (bool bilinear : {false, true}) {
      LiquifyParameters p;
      // 1e30 x 1e30 is far above the float maximum of about 3.4e38. The 100-pixel radius set below
      // covers the 6x5 frame, so its corners are pushed as well.
      p.anchors = {anchor("forward_warp", 0.5f, 0.5f, 1e30f, 1e30f)};
      p.anchors[0].dy = 1e30f;
      p.anchors[0].radius = 100;
      p.radiusUnit = "px";
      p.boundary = boundary;
      p.bilinear = bilinear;
      auto out = apply_liquify(src, w, h, p);
      ASSERT_TRUE(out.has_value());
      for (size_t i = 0; i < out->size(); ++i) {
        // The index i % 4 picks a channel of the first pixel, so the whole output must repeat 0,
        // 0, 3, 255.
        ASSERT_EQ((*out)[i], src[i % 4]) << boundary << " bilinear " << bilinear << " byte " << i;
      }
    }
  }
}

TEST(Liquify, AnchorsThatDoNothingLeaveACopy) {
  const auto src = column_frame(8, 8);
  LiquifyParameters p;
  // One anchor has no push and the other no strength. The output must still be a full copy of the
  // frame, byte for byte, even with the default sampling.
  p.anchors = {anchor("forward_warp", 0.5f, 0.5f, 0), anchor("twirl", 0.5f, 0.5f, 0, 0)};
  auto out = apply_liquify(src, 8, 8, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, src);
  auto bad = apply_liquify(std::vector<uint8_t>(7), 2, 1, p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Liquify: image size mismatch (7 vs 8)");
}

}  // namespace
