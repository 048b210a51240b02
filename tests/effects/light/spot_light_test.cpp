/*
 * Checks the spot light in two stages: first the numbers prepared for the kernel, then real pixels
 * against the same formula worked out on the CPU. The first test alters one parameter struct step
 * by step, so its later checks inherit the negative radius and the zero alpha set before them.
 */
#include "effects/light/spot_light.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cmath>

#include "effects/runtime/per_pixel_gpu.h"

namespace {

using namespace quorvane::effects;

TEST(SpotLight, Payload) {
  SpotLightParameters p;
  p.radius = 50;  // percent of the 500-pixel diagonal
  p.innerRadius = 0.2f;
  p.centerX = 3;  // limited to 2
  p.intensity = 10;  // limited to 8, then times the colour's alpha
  p.colour = {255, 0, 51, 51};
  p.spotFalloff = "gaussian";
  p.blend = "multiply";
  // Width 300 and height 400 give the diagonal 500, so the radius is 250 pixels and the inner
  // radius 0.2 x 250 = 50. The centre lands at 2 x 300 = 600, outside the frame, and the intensity
  // is 8 x 51/255 = 1.6.
  auto b = spot_light_resident_params(p, 300, 400);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kernel_id, kSpotLightKernel);
  EXPECT_FLOAT_EQ(b->params_a.x, 600.0f);
  EXPECT_FLOAT_EQ(b->params_a.z, 250.0f);
  EXPECT_FLOAT_EQ(b->params_a.w, 50.0f);
  EXPECT_FLOAT_EQ(b->params_b.x, 8.0f * 0.2f);
  EXPECT_FLOAT_EQ(b->params_b.w, 0.2f);
  EXPECT_EQ(b->params_c.x, 2.0f);
  EXPECT_EQ(b->params_c.y, 2.0f);
  p.radiusUnit = "px";
  p.radius = -3;
  // A negative radius is raised to 0.001, so the value passed on stays positive.
  EXPECT_FLOAT_EQ(spot_light_resident_params(p, 300, 400)->params_a.z, 0.001f);
  p.colour[3] = 0;  // no light at all
  EXPECT_FALSE(spot_light_resident_params(p, 300, 400));
  const std::vector<uint8_t> frame(300 * 400 * 4, 9);
  EXPECT_EQ(*run_spot_light(frame, 300, 400, p), frame);
  // The buffer holds 300 x 400 x 4 = 480000 bytes. The mismatch is reported although the light is
  // off, so the size check comes before the early return of the unchanged frame.
  EXPECT_EQ(run_spot_light(frame, 30, 40, p).error(), "Spot Light: image size mismatch (480000 vs 4800)");
}

// The screen-blended spot on the GPU against the kernel's formula: full light inside the
// inner radius, the quadratic fall-off between, the source outside.
TEST(SpotLightGpu, ScreenBlendAndFalloff) {
  runtime::install_gpu_per_pixel_pass();
  std::vector<uint8_t> frame(40 * 30 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i % 4 == 3 ? 200 : 40 + i % 3 * 30);
  SpotLightParameters p;
  p.centerX = 0.25f;
  p.centerY = 0.5f;
  p.radius = 12;
  p.radiusUnit = "px";
  p.innerRadius = 0.25f;
  p.intensity = 0.8f;
  p.colour = {255, 128, 0, 255};
  auto out = run_spot_light(frame, 40, 30, p);
  QV_GPU_OR_SKIP(out);
  const float light[3] = {1.0f, 128 / 255.0f, 0.0f};
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      // Distances are taken from pixel centres, hence the 0.5. The spot sits at 0.25 x 40 = 10 and
      // 0.5 x 30 = 15, with an inner radius of 0.25 x 12 = 3.
      const float d = std::hypot(x + 0.5f - 10.0f, y + 0.5f - 15.0f);
      const float t = std::clamp((d - 3.0f) / 9.0f, 0.0f, 1.0f);
      // Halfway down the slope, d = 7.5 gives t = 0.5 and k = 0.25 x 0.8 = 0.2; a red of 40 then
      // becomes 255 - 215 x 0.8 = 83.
      const float k = d >= 12.0f ? 0.0f : (1 - t) * (1 - t) * 0.8f;
      const size_t i = (size_t{y} * 40 + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const float s = frame[i + c] / 255.0f;
        const float want = (1 - (1 - s) * (1 - light[c] * k)) * 255.0f;
        ASSERT_NEAR((*out)[i + c], want, 1.0f) << x << "," << y << " channel " << c;
      }
      ASSERT_EQ((*out)[i + 3], 200);
    }
  }
}

}  // namespace
