// The wireframe's GPU passes through the GPU-resident dispatch, against the CPU kernels of the
// CPU-visible dispatch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"
#include "effects/wireframe/wireframe.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// Draws a test picture with edges of several kinds: a disc, a vertical step in green after column
// 30, slow ramps in red and blue, and alpha that changes by row. At 45 x 29 the ramps peak at 132
// and 140, so they never wrap.
Bytes shapes_frame(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      // The double constants matter: x and y are unsigned, and x - 20 in integers would wrap left
      // of the centre. 81 is the square of radius 9.
      const bool disc = (x - 20.0) * (x - 20.0) + (y - 14.0) * (y - 14.0) < 81;
      p[0] = disc ? 230 : static_cast<uint8_t>(x * 3);
      p[1] = x > 30 ? 200 : 40;
      p[2] = static_cast<uint8_t>(y * 5);
      p[3] = static_cast<uint8_t>(y % 3 == 0 ? 100 : 255);
    }
  }
  return px;
}

TEST(WireframeResident, TheGpuPassesDrawTheCpuLines) {
  const uint32_t w = 45, h = 29;
  const Bytes frame = shapes_frame(w, h);
  struct Case {
    const char* json;
    int tolerance;  // the soft band carries the float rounding of the two square roots
  };
  // Hard-edged lines must match exactly. The second case leaves out antialias, which is on by
  // default, so it needs the tolerance of 1 too.
  const Case cases[] = {
      {R"({"effectType":"wireframe","threshold":0.2,"thickness":1,"thicknessUnit":"px","antialias":false})", 0},
      {R"({"effectType":"wireframe","threshold":0.1,"thickness":3,"thicknessUnit":"px","background":"source"})", 1},
      {R"({"effectType":"wireframe","threshold":0.3,"thickness":8,"thicknessUnit":"px","background":"transparent","antialias":true})", 1},
      {R"({"effectType":"wireframe","threshold":0,"antialias":false,"background":"Source"})", 0},
  };
  for (const Case& c : cases) {
    auto resident = quorvane::effects::testing::resident_json("filter", c.json, frame, w, h);
    QV_GPU_OR_SKIP(resident);
    auto visible = quorvane::effects::testing::dispatch_json("filter", c.json, frame, w, h);
    ASSERT_TRUE(visible) << visible.error();
    // The loop below indexes both results with one counter, so their sizes must agree first.
    ASSERT_EQ(resident->size(), visible->pixels.size());
    size_t off = 0;
    for (size_t i = 0; i < resident->size(); ++i) {
      // Counts bytes, not pixels, that differ by more than the tolerance.
      off += std::abs(int((*resident)[i]) - int(visible->pixels[i])) > c.tolerance;
    }
    EXPECT_EQ(off, 0u) << c.json;
    // Without this, two dispatches that both returned the frame untouched would pass.
    EXPECT_NE(*resident, frame) << c.json;
  }
  // Only as a filter sub-kind.
  auto other = quorvane::effects::testing::resident_json("texture", R"({"effectType":"wireframe"})", frame, w, h);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "not resident");
}

TEST(WireframeResident, TheBlock) {
  WireframeParameters p;
  // Thickness is cut to 16 pixels, which gives radius 8.
  p.thickness = 40;
  p.thicknessUnit = "px";
  p.threshold = 2;
  p.antialias = true;
  p.background = "transparent";
  p.lineColor = {1, 2, 3, 4};
  auto b = resolve_wireframe_params(p, 10, 10);
  EXPECT_EQ(b.radius, 8u);
  EXPECT_EQ(b.background, 2u);
  // A threshold of 2 counts as 1, the full edge strength.
  EXPECT_FLOAT_EQ(b.threshold, kWireframeMaxEdge);
  EXPECT_FLOAT_EQ(b.antialias_band, kWireframeBand);
  // Line colours stay on the 0 to 255 scale as floats; they are not divided by 255.
  EXPECT_EQ(b.line_color[3], 4.0f);
  p.thickness = 0;
  // The capital letter makes this an unknown name, which falls back to the solid background, 1.
  p.background = "Source";
  p.antialias = false;
  b = resolve_wireframe_params(p, 10, 10);
  EXPECT_EQ(b.radius, 0u);
  EXPECT_EQ(b.background, 1u);
  EXPECT_EQ(b.antialias_band, 0.0f);
}

}  // namespace
