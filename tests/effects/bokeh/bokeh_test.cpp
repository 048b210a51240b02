/*
 * Tests bokeh from resolved settings to rendered discs. Settings are first limited to what the
 * shader can draw, or refused when the blur would be too small, and the frame and depth sizes are
 * checked before any drawing. The GPU tests then show that depth decides where discs open and that
 * infinite settings draw like finite ones; they skip without a GPU.
 */
#include "effects/bokeh/bokeh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

TEST(Bokeh, Resolution) {
  BokehParameters p;
  p.radiusUnit = "px";
  p.radius = 0.9f;
  // A radius under one pixel resolves to nothing, so the caller has to test the result before
  // using it; 200 is cut to 64.
  EXPECT_FALSE(bokeh_resident_params(p, 100, 100));
  p.radius = 200;
  EXPECT_EQ(bokeh_resident_params(p, 100, 100)->radius_px, 64.0f);
  p.apertureShape = "blades";
  // Blade counts are held to 3..12 sides, so 2 becomes a triangle and 20 a twelve-sided shape.
  for (auto [blades, sides] : {std::pair{2u, 3u}, {20u, 12u}, {7u, 7u}}) {
    p.apertureBlades = blades;
    EXPECT_EQ(bokeh_resident_params(p, 100, 100)->sides, sides) << blades;
  }
  p.apertureShape = "Hexagon";  // exact names only
  EXPECT_EQ(bokeh_resident_params(p, 100, 100)->shape_id, 0u);
  p.highlightPower = 0;
  // A power of 0 is raised to 0.1.
  EXPECT_FLOAT_EQ(bokeh_resident_params(p, 100, 100)->power, 0.1f);
  EXPECT_EQ(bokeh_tap_budget(0), 16u);
  EXPECT_EQ(bokeh_tap_budget(4), 256u);

  const Bytes frame(10 * 8 * 4, 40), depth(10 * 7, 255);
  // The 70 depth bytes fit their own 10 x 7 size, but not the 10 x 8 frame. The next call declares
  // the right size and brings only 20 of its 80 bytes, which gives a different message.
  EXPECT_EQ(run_bokeh(frame, 10, 8, p, 4, depth, 10, 7).error(),
            "Enhanced Bokeh inputs do not match the declared dimensions");
  EXPECT_EQ(run_bokeh(frame, 10, 8, p, 4, std::span(depth).first(20), 10, 8).error(),
            "depth bokeh inputs do not match the declared dimensions");
}

TEST(BokehGpu, DepthChoosesWhereTheDiscsOpen) {
  const uint32_t w = 48, h = 24;
  Bytes frame(w * h * 4);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = frame[i + 1] = frame[i + 2] = 20;
    frame[i + 3] = 255;
  }
  for (uint32_t x : {12u, 36u}) {  // one bright spot in each half
    uint8_t* p = &frame[(12 * w + x) * 4];
    p[0] = p[1] = p[2] = 255;
  }
  Bytes depth(w * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = w / 2; x < w; ++x) depth[y * w + x] = 255;  // right half out of focus
  }
  BokehParameters p;
  p.radius = 5;
  p.radiusUnit = "px";
  auto out = run_bokeh(frame, w, h, p, 4, depth, w, h);
  QV_GPU_OR_SKIP(out);
  // Reads green alone, which is enough because the source is grey.
  auto at = [&](uint32_t x, uint32_t y) { return (*out)[(y * w + x) * 4 + 1]; };
  for (uint32_t y = 0; y < h; ++y) {  // depth 0: the left half is the source itself
    for (uint32_t x = 0; x < w / 2; ++x) {
      ASSERT_EQ(at(x, y), frame[(y * w + x) * 4 + 1]) << x << "," << y;
    }
  }
  // Both samples lie 3 pixels from the spot at (36, 12), inside the 5-pixel radius, while the
  // centre gives up light to its surroundings.
  EXPECT_GT(at(39, 12), 20);  // the right spot opened into a disc
  EXPECT_GT(at(36, 15), 20);
  EXPECT_LT(at(36, 12), 255);
  EXPECT_EQ(at(46, 2), 20);  // far from it: flat areas only blur
  for (size_t i = 3; i < out->size(); i += 4) ASSERT_EQ((*out)[i], 255);
}

// An endless aperture turn (1e39 in a project reads as infinity) draws as none and an endless
// highlight gain as a very large one, instead of black discs around the highlights.
TEST(BokehGpu, EndlessValuesDrawAsTheirFiniteTwins) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*set)(BokehParameters&, float);
    float endless, twin;
  };
  const Case cases[] = {
      {"apertureRotation", [](BokehParameters& p, float v) { p.apertureRotation = v; }, inf, 0},
      {"highlightGain", [](BokehParameters& p, float v) { p.highlightGain = v; }, inf, 1e20f},
  };
  const uint32_t w = 32, h = 24;
  Bytes frame(w * h * 4);
  for (size_t i = 0; i < frame.size(); i += 4) {
    // 32 is no multiple of 7, so the highlights shift from row to row instead of forming columns.
    const uint8_t v = (i / 4) % 7 == 0 ? 250 : 30;  // scattered highlights on a dark ground
    frame[i] = frame[i + 1] = frame[i + 2] = v;
    frame[i + 3] = 255;
  }
  const Bytes depth(w * h, 255);
  for (const Case& c : cases) {
    BokehParameters endless, twin;
    endless.radius = twin.radius = 4;
    endless.radiusUnit = twin.radiusUnit = "px";
    endless.apertureShape = twin.apertureShape = "hexagon";
    endless.highlightThreshold = twin.highlightThreshold = 0.5f;
    c.set(endless, c.endless);
    c.set(twin, c.twin);
    const auto r = bokeh_resident_params(endless, w, h);
    ASSERT_TRUE(r);
    // This check needs no GPU and comes before the skip, so it runs on every machine.
    EXPECT_TRUE(std::isfinite(r->rotation) && std::isfinite(r->gain)) << c.name;
    auto out = run_bokeh(frame, w, h, endless, 4, depth, w, h);
    QV_GPU_OR_SKIP(out);
    auto want = run_bokeh(frame, w, h, twin, 4, depth, w, h);
    ASSERT_TRUE(want) << want.error();
    for (size_t i = 0; i < out->size(); ++i) {
      // One step of rounding is allowed; a NaN from an infinite setting would spread far beyond
      // that.
      ASSERT_NEAR((*out)[i], (*want)[i], 1) << c.name << " byte " << i;
    }
  }
}

}  // namespace
