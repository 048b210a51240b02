/*
 * Checks resolve_pixel_stretch, which turns a quad given in frame fractions into pixel geometry,
 * or into nothing when the quad is unusable. The second test changes one record step by step, so
 * later expectations build on the settings made before them.
 */
#include "effects/stretch/pixel_stretch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quorvane::effects;

TEST(PixelStretchResolve, UnusableQuadsDoNothing) {
  PixelStretchParameters p;
  // The defaults resolve, so each refusal below is due to the one change made to its copy.
  EXPECT_TRUE(resolve_pixel_stretch(p, 200, 100).has_value());
  auto three = p;
  three.corners.pop_back();
  EXPECT_FALSE(resolve_pixel_stretch(three, 200, 100));
  auto flat = p;
  flat.extent = 0.0001f;
  EXPECT_FALSE(resolve_pixel_stretch(flat, 200, 100));
  auto line = p;
  // Four corners on one diagonal enclose no area.
  line.corners = {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.4f, 0.4f}};
  EXPECT_FALSE(resolve_pixel_stretch(line, 200, 100));
}

TEST(PixelStretchResolve, EdgesTapsFeathersTwistAndFolds) {
  PixelStretchParameters p;
  p.baseEdge = 5;
  auto r = resolve_pixel_stretch(p, 200, 100).value();
  // Edge numbers wrap around the four corners: 5 becomes 1.
  EXPECT_FLOAT_EQ(r.c00.x, 0.65f * 200);  // edge 1 starts at corner 1
  EXPECT_FLOAT_EQ(r.c00.y, 0.25f * 100);
  EXPECT_GT(r.base_normal.x * -1, 0.99f);  // points into the quad (towards the left)
  struct Case {
    float band;
    uint32_t taps, expected;
  };
  // A band of 0.5 px gets one tap although 6 are requested. With 0 requested the count comes from
  // the width: 3.2 px gives 4, and 30 px stops at 8.
  for (const Case& c : {Case{0.5f, 6, 1}, Case{3.2f, 0, 4}, Case{30, 0, 8}}) {
    p.band = c.band;
    p.bandUnit = "px";
    p.bandTaps = c.taps;
    EXPECT_EQ(resolve_pixel_stretch(p, 200, 100)->band_taps, c.expected) << c.band;
  }
  p.feather = 5;
  r = resolve_pixel_stretch(p, 200, 100).value();
  EXPECT_FLOAT_EQ(r.feather, 5);
  // startFeather is unset and inherits the general feather, here 5% of the shorter side, 100.
  EXPECT_FLOAT_EQ(r.start_feather, 5);
  EXPECT_FALSE(r.self_overlap);
  p.twistStops = {{0.0f, 0.0f}, {1.0f, 0.0f}};
  // Stops that are all at zero degrees amount to no twist and are dropped.
  EXPECT_TRUE(resolve_pixel_stretch(p, 200, 100)->twist.empty());
  p.twistStops.clear();
  for (int i = 0; i < 10; ++i) p.twistStops.push_back({1.0f - i * 0.1f, 10.0f * i});
  p.twistInterp = "SMOOTH";
  r = resolve_pixel_stretch(p, 200, 100).value();
  ASSERT_EQ(r.twist.size(), 8u);
  // The first eight of ten stops are kept, from 1.0 down to 0.3, and then sorted ascending, which
  // brings 0.3 to the front.
  EXPECT_NEAR(r.twist.front().first, 0.3f, 1e-6);
  EXPECT_TRUE(r.twist_smooth);
  EXPECT_TRUE(r.self_overlap);
  PixelStretchParameters bow;
  // The far edge runs against the base edge: the patch folds over itself.
  bow.corners = {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.2f, 0.8f}, {0.9f, 0.7f}};
  bow.baseEdge = 0;
  auto folded = resolve_pixel_stretch(bow, 200, 200);
  ASSERT_TRUE(folded.has_value());
  EXPECT_TRUE(folded->self_overlap);
}

}  // namespace
