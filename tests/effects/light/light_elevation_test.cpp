#include "effects/light/light_elevation.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cmath>
#include <cstdlib>

#include "effects/runtime/per_pixel_gpu.h"

namespace {

using namespace quorvane::effects;

TEST(LightElevation, Block) {
  LightElevationParameters p;
  p.elevation = 120;  // as 90: straight above, whatever the azimuth
  p.ambient = 1.5f;   // ambient 1, diffuse scale 0
  p.intensity = 12;
  const auto b = light_elevation_resident_params(p, 10, 10);
  EXPECT_EQ(b.kernel_id, kLightElevationKernel);
  EXPECT_NEAR(b.params_a.x, 0.0f, 1e-6);
  EXPECT_NEAR(b.params_a.y, 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(b.params_a.z, 1.0f);
  EXPECT_EQ(b.params_b.x, 1.0f);
  EXPECT_EQ(b.params_b.y, 0.0f);
  EXPECT_EQ(b.params_b.z, 8.0f);
}

// A flat frame lit from straight above: shade = ambient + diffuse x intensity everywhere.
TEST(LightElevationGpu, FlatFrameTakesTheShadeFormula) {
  runtime::install_gpu_per_pixel_pass();
  std::vector<uint8_t> frame(19 * 9 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : 100;
  LightElevationParameters p;
  p.elevation = 90;
  p.ambient = 0.2f;
  p.intensity = 1.1f;
  p.colourBlend = 0;
  auto out = run_light_elevation(frame, 19, 9, p);
  QV_GPU_OR_SKIP(out);
  const float shade = 0.2f + 0.8f * 1.0f * 1.1f;
  for (size_t i = 0; i < frame.size(); i += 4) {
    ASSERT_NEAR((*out)[i], std::floor(100 * shade + 0.5f), 1) << i / 4;
    ASSERT_EQ((*out)[i + 3], 255);
  }
}

// 1e39 in a project reads as infinity: such an azimuth has no direction and lights from 0
// degrees, on a sloped frame exactly as azimuth 0 does (a NaN light vector left it unlit).
TEST(LightElevationGpu, InfiniteAzimuthLightsFromZeroDegrees) {
  runtime::install_gpu_per_pixel_pass();
  const uint32_t w = 13, h = 7;
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  for (size_t i = 0; i < frame.size(); ++i) {
    const size_t x = (i / 4) % w;
    frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(240 - x * 19);  // falls to the right
  }
  LightElevationParameters p;
  p.azimuth = 0;
  auto from_zero = run_light_elevation(frame, w, h, p);
  QV_GPU_OR_SKIP(from_zero);
  EXPECT_GT((*from_zero)[(3 * w + 6) * 4], 240 - 6 * 19);  // the slope faces the light
  for (float azimuth : {INFINITY, -INFINITY}) {
    p.azimuth = azimuth;
    const auto b = light_elevation_resident_params(p, w, h);
    EXPECT_TRUE(std::isfinite(b.params_a.x) && std::isfinite(b.params_a.y)) << azimuth;
    auto out = run_light_elevation(frame, w, h, p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, *from_zero) << azimuth;
  }
}

TEST(LightElevation, WithoutGpuTheEffectNamesItself) {
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  std::vector<uint8_t> frame(4 * 4 * 4, 9);
  auto out = run_light_elevation(frame, 4, 4, LightElevationParameters{});
  if (out) GTEST_SKIP() << "the process already holds a GPU context";
  EXPECT_EQ(out.error().rfind("Light Elevation requires a GPU adapter: ", 0), 0u) << out.error();
}

}  // namespace
