/*
 * Checks the wireframe on the CPU with frames simple enough to work out by hand. A flat frame has
 * no edges and shows the background alone, while a black and white step gives edge strengths that
 * the threshold, thickness and soft band then turn into lines. Thickness limits and the frame size
 * check come last.
 */
#include "effects/wireframe/wireframe.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

Bytes flat(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
  return px;
}

// Black on the left half, white on the right.
Bytes step(uint32_t w, uint32_t h) {
  Bytes px = flat(w, h, {0, 0, 0, 255});
  for (uint32_t y = 0; y < h; ++y) {
    // Writes three bytes of each pixel, so alpha stays at 255.
    for (uint32_t x = w / 2; x < w; ++x) std::fill_n(&px[(size_t{y} * w + x) * 4], 3, 255);
  }
  return px;
}

// Points into px without a range check, so the result is good only while that buffer lives and is
// not reassigned.
const uint8_t* at(const Bytes& px, uint32_t w, uint32_t x, uint32_t y) {
  return &px[(size_t{y} * w + x) * 4];
}

TEST(Wireframe, FlatFramesShowTheBackground) {
  const Bytes px = flat(9, 7, {90, 120, 30, 200});
  WireframeParameters p;
  p.bgColor = {1, 2, 3, 4};
  EXPECT_EQ(*apply_wireframe(px, 9, 7, p), flat(9, 7, {1, 2, 3, 4}));
  p.background = "source";
  EXPECT_EQ(*apply_wireframe(px, 9, 7, p), px);
  p.background = "transparent";
  EXPECT_EQ(*apply_wireframe(px, 9, 7, p), Bytes(px.size(), 0));
  p.background = "Source";  // not "source": the solid colour
  EXPECT_EQ(*apply_wireframe(px, 9, 7, p), flat(9, 7, {1, 2, 3, 4}));
  // An edge strength of 0 meets a threshold of 0, so every pixel becomes a line in the default
  // white.
  p.threshold = 0.0f;
  p.antialias = false;
  EXPECT_EQ(*apply_wireframe(px, 9, 7, p), flat(9, 7, {255, 255, 255, 255}));
}

TEST(Wireframe, EdgesThresholdAndThickness) {
  const uint32_t w = 20, h = 6;
  const Bytes px = step(w, h);
  // The step starts at column 10, so columns 9 and 10 both see it, while column 8 has black on
  // either side.
  const std::vector<float> edges = wireframe_edges(px, w, h);
  EXPECT_FLOAT_EQ(edges[3 * w + 9], 1020.0f);  // 255 x (1 + 2 + 1) across the step
  EXPECT_FLOAT_EQ(edges[3 * w + 2], 0.0f);
  EXPECT_FLOAT_EQ(edges[0 * w + 10], 1020.0f);  // the border repeats outward

  WireframeParameters p;
  p.antialias = false;
  p.threshold = 0.5f;  // 721 < 1020: the two columns at the step are lines
  p.thickness = 1.0f;
  p.thicknessUnit = "px";
  Bytes out = *apply_wireframe(px, w, h, p);
  EXPECT_EQ(at(out, w, 9, 3)[0], 255);
  EXPECT_EQ(at(out, w, 10, 3)[0], 255);
  EXPECT_EQ(at(out, w, 8, 3)[0], 0);
  // Each line pixel now reaches one column further, so 9 and 10 widen to 8 through 11 and column 7
  // stays background.
  p.thickness = 3.0f;  // radius 1
  out = *apply_wireframe(px, w, h, p);
  EXPECT_EQ(at(out, w, 8, 3)[0], 255);
  EXPECT_EQ(at(out, w, 11, 3)[0], 255);
  EXPECT_EQ(at(out, w, 7, 3)[0], 0);
  // Full strength is about 1442, which is 1020 times the square root of 2. A step in one direction
  // stops at 1020.
  p.threshold = 1.0f;  // only full-strength steps in both directions: none here
  EXPECT_EQ(*apply_wireframe(px, w, h, p), flat(w, h, {0, 0, 0, 255}));
  // The soft band: 1020 between lo and hi gives a partial line.
  p.threshold = 0.6f;  // 865.5: lo 649, hi 1082: partial coverage
  p.antialias = true;
  p.thickness = 1.0f;
  out = *apply_wireframe(px, w, h, p);
  // A straight ramp would give (1020 - 649) / (1082 - 649), about 0.86 or 218 of 255. The wide
  // bounds leave the ramp's shape open.
  EXPECT_GT(at(out, w, 9, 3)[0], 100);
  EXPECT_LT(at(out, w, 9, 3)[0], 255);
}

TEST(Wireframe, ThicknessAndSize) {
  WireframeParameters p;
  p.thickness = 0.1f;
  // The unit is percent by default, and 0.1% of 1080 is 1.08 pixels, which comes to 1.
  EXPECT_EQ(wireframe_thickness(p, 1920, 1080), 1u);
  p.thickness = 40.0f;
  p.thicknessUnit = "px";
  // 40 pixels is over the limit of 16.
  EXPECT_EQ(wireframe_thickness(p, 100, 100), 16u);
  auto bad = apply_wireframe(Bytes(15), 2, 2, p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Wireframe: image size mismatch (15 vs 16)");
}

}  // namespace
