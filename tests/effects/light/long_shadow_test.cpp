/*
 * Checks how long shadow settings are resolved into pixel values and how the shadow is drawn on
 * the GPU. Resolution limits the numbers and returns nothing when no shadow would be visible, in
 * which case the frame comes back unchanged. The frame has four bytes per pixel and the caster
 * mask one, and both must have the same dimensions. The last test disables the GPU for the process
 * through the environment, so it has to come after the one that draws.
 */
#include "effects/light/long_shadow.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cmath>
#include <cstdlib>

#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

TEST(LongShadow, Resolution) {
  LongShadowParameters p;
  p.longShadowSamples = 0;
  p.longShadowKnee = 0.8f;
  p.longShadowIntensity = 3;
  p.longShadowBlend = "source-over";
  auto r = resolve_long_shadow_params(p, 200, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples, 1u);
  EXPECT_EQ(r->knee, 0.5f);
  EXPECT_EQ(r->intensity, 3.0f);
  // The default length is 18 % of the shorter side: 0.18 x 100 = 18 pixels, not 36.
  EXPECT_FLOAT_EQ(r->length_px, 18.0f);
  EXPECT_EQ(long_shadow_block(*r, 200, 100).blend_mode, 1.0f);
  p.longShadowSamples = 1000;
  p.longShadowBlend = "screen";
  r = resolve_long_shadow_params(p, 200, 100);
  EXPECT_EQ(r->samples, 256u);
  EXPECT_EQ(long_shadow_block(*r, 200, 100).blend_mode, 0.0f);

  const Bytes frame(4 * 3 * 4, 50), caster(4 * 3, 255);
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type. There is no GPU skip here, so these cases must return the frame without needing
  // an adapter.
  for (auto change : {+[](LongShadowParameters& q) { q.longShadowLength = 0; },
                      +[](LongShadowParameters& q) { q.longShadowIntensity = 0; },
                      +[](LongShadowParameters& q) { q.longShadowColor[3] = 0; }}) {
    LongShadowParameters q;
    change(q);
    EXPECT_FALSE(resolve_long_shadow_params(q, 4, 3));
    EXPECT_EQ(*apply_enhanced_long_shadow(frame, 4, 3, q, caster, 4, 3), frame);
  }
  // A 3 x 4 caster has the same 12 bytes as a 4 x 3 one, so the sizes alone cannot reveal the
  // mismatch; the dimensions must be compared.
  EXPECT_EQ(apply_enhanced_long_shadow(frame, 4, 3, LongShadowParameters{}, caster, 3, 4).error(),
            "Enhanced Long Shadow inputs do not match the declared dimensions");
}

// 1e39 in a project reads as infinity: such an angle has no direction and casts along 0
// degrees, as angle 0 does.
TEST(LongShadow, AnInfiniteAngleCastsAlongZeroDegrees) {
  LongShadowParameters p;
  p.longShadowAngle = 0;
  const auto zero = resolve_long_shadow_params(p, 200, 100);
  ASSERT_TRUE(zero);
  for (float angle : {INFINITY, -INFINITY}) {
    p.longShadowAngle = angle;
    const auto r = resolve_long_shadow_params(p, 200, 100);
    ASSERT_TRUE(r) << angle;
    // Exact equality also rules out NaN, which equals nothing.
    EXPECT_EQ(r->dir_x, zero->dir_x) << angle;
    EXPECT_EQ(r->dir_y, zero->dir_y) << angle;
  }
}

// A caster square on the left casts a shadow to the right (angle 0) onto the frame, which is
// darkened (multiply with black) beyond the square and untouched before it.
TEST(LongShadowGpu, TheShadowFallsAlongTheAngle) {
  const uint32_t w = 40, h = 20;
  const Bytes frame(w * h * 4, 200);
  // The square covers columns 8 to 11. Column 14 is 3 pixels past it and column 26 is 15, both
  // within the 20-pixel length.
  Bytes caster(w * h, 0);
  for (uint32_t y = 8; y < 12; ++y) {
    for (uint32_t x = 8; x < 12; ++x) caster[y * w + x] = 255;
  }
  LongShadowParameters p;
  p.longShadowAngle = 0;
  p.longShadowLength = 20;
  p.longShadowLengthUnit = "px";
  p.longShadowIntensity = 1;
  p.longShadowSoftness = 0;
  auto out = apply_enhanced_long_shadow(frame, w, h, p, caster, w, h);
  QV_GPU_OR_SKIP(out);
  auto at = [&](uint32_t x, uint32_t y) { return (*out)[(y * w + x) * 4]; };
  EXPECT_LT(at(14, 10), 200);           // just past the caster
  EXPECT_LT(at(14, 10), at(26, 10));    // fading with distance
  EXPECT_EQ(at(4, 10), 200);            // before it
  EXPECT_EQ(at(14, 2), 200);            // beside it
  EXPECT_EQ((*out)[(10 * w + 14) * 4 + 3], 200);  // alpha kept
}

TEST(LongShadow, WithoutGpuTheEffectNamesItself) {
  // The variable must be set before the shared context is first requested; a context that already
  // exists makes the test skip.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const Bytes frame(4 * 3 * 4, 50), caster(4 * 3, 255);
  EXPECT_EQ(apply_enhanced_long_shadow(frame, 4, 3, LongShadowParameters{}, caster, 4, 3).error(),
            "Enhanced Long Shadow requires a GPU adapter: " + context.error());
}

}  // namespace
