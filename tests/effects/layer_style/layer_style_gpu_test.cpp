// The layer style's GPU passes against its CPU twin. Masks are bytes on the CPU and floats on
// the GPU, so hard-edged styles agree to one step of rounding and blurred ones to a few; the
// shapes sit away from the frame's edges, where the two blurs treat borders differently.
#include <gtest/gtest.h>

#include "effects/layer_style/layer_style.h"
#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

constexpr int kHardEdgeTolerance = 1;  // the composite's rounding
constexpr int kBlurTolerance = 3;      // per-pass byte rounding of the CPU box blur

TEST(LayerStyleGpu, TwinOfTheCpuStyle) {
  const uint32_t w = 48, h = 40;
  Bytes layer(w * h * 4, 0);
  for (uint32_t y = 14; y < 26; ++y) {
    for (uint32_t x = 16; x < 32; ++x) {
      uint8_t* p = &layer[(y * w + x) * 4];
      p[0] = 30, p[1] = 140, p[2] = 220, p[3] = (x + y) % 3 == 0 ? 180 : 255;
    }
  }
  struct Case {
    const char* type;
    const char* position;
    float width, spread, blur;
    double dx;
    int tolerance;
  };
  const Case cases[] = {{"stroke", "inside", 3, 0, 0, 0, kHardEdgeTolerance},
                        {"stroke", "center", 5, 0, 0, 0, kHardEdgeTolerance},
                        {"stroke", "outside", 2, 0, 0, 0, kHardEdgeTolerance},
                        {"stroke", "middle", 2, 0, 0, 0, kHardEdgeTolerance},
                        {"outer_glow", "", 0, 2, 2, 0, kBlurTolerance},
                        {"drop_shadow", "", 0, 1, 2, 0.1, kBlurTolerance},
                        {"drop_shadow", "", 0, 0, 0, -0.05, kHardEdgeTolerance}};
  for (const Case& c : cases) {
    LayerStyleParameters p;
    p.effectType = c.type;
    p.strokePosition = c.position;
    p.strokeWidth = c.width;
    p.glowSpread = p.spread = c.spread;
    p.blurRadius = c.blur;
    p.strokeWidthUnit = p.glowSpreadUnit = p.spreadUnit = p.blurRadiusUnit = "px";
    p.offsetX = c.dx;
    p.offsetY = c.dx / 2;
    p.color = "#ff8000";
    p.opacity = 0.8;
    const auto plan = layer_style_gpu_plan(p, w, h, 1.0f);
    ASSERT_TRUE(plan) << plan.error();
    auto gpu = quorvane::gpu::run_layer_style_gpu(layer, w, h, *plan);
    QV_GPU_OR_SKIP(gpu);
    const auto cpu = composite_layer_style_mask(layer, w, h, 1.0f, p);
    ASSERT_TRUE(cpu);
    for (size_t i = 0; i < cpu->size(); ++i) {
      ASSERT_NEAR((*gpu)[i], (*cpu)[i], c.tolerance) << c.type << " " << c.position << " byte " << i;
    }
  }
}

TEST(LayerStyleGpu, PlanErrors) {
  LayerStyleParameters p;
  p.effectType = "bevel";
  EXPECT_EQ(layer_style_gpu_plan(p, 10, 10, 1).error(), "Unknown layer style sub-type: bevel");
  p.effectType = "stroke";
  p.strokeWidth = 1e12f;
  p.strokeWidthUnit = "px";
  EXPECT_EQ(layer_style_gpu_plan(p, 10, 10, 1).error().rfind("Mask radius ", 0), 0u);
}

}  // namespace
