// The base level of a scene's surrounding light: preset maps and HDR resampling.
#include "gpu/mesh/environment_presets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace gpu = quorvane::gpu;

const std::array<float, 4>& at(const gpu::EnvironmentImage& m, uint32_t x, uint32_t y) {
  return m.texels[size_t(y) * m.width + x];
}

TEST(EnvironmentPresets, TableNamesAndFallback) {
  const auto neutral = gpu::evaluate_environment_preset("neutral_studio", 64, 32);
  ASSERT_EQ(neutral.texels.size(), 64u * 32u);
  for (std::string_view other : {"Neutral_Studio", "custom", "", "PRODUCT_SOFTBOX"}) {
    EXPECT_EQ(gpu::evaluate_environment_preset(other, 64, 32).texels, neutral.texels) << other;
  }
  for (std::string_view name : {"neon_city", "cool_gallery", "moonlit_blue", "product_softbox",
                                "dark_studio", "warm_sunset", "sunrise_rim", "overcast_loft",
                                "high_key_white", "soft_daylight", "dramatic_split"}) {
    const auto m = gpu::evaluate_environment_preset(name, 64, 32);
    EXPECT_NE(m.texels, neutral.texels) << name;
    for (const auto& t : m.texels) ASSERT_EQ(t[3], 1.0f);
  }
}

TEST(EnvironmentPresets, TermsAtKnownPlaces) {
  // overcast_loft: base + sky + horizon + one lobe (u 0.3, σ 0.16; v 0.35, σ 0.22), red.
  const uint32_t w = 1024, h = 512;
  const auto m = gpu::evaluate_environment_preset("overcast_loft", w, h);
  const double u = 1000.5 / w, v = 0.5 / h, c = std::cos(M_PI * v);
  const double su = (u - 0.3 + 0.5) - std::floor(u - 0.3 + 0.5) - 0.5;
  const double lobe = std::exp(-0.5 * (std::pow(su / 0.16, 2) + std::pow((v - 0.35) / 0.22, 2)));
  EXPECT_NEAR(at(m, 1000, 0)[0], 0.34 + 0.24 * c + 0.18 * std::exp(-8 * c) + 1.25 * lobe, 1e-5);
  // dramatic_split has only a base and two lobes: at a lobe centre the lobe adds its full
  // coefficient (u 0.65, v 0.46).
  const auto d = gpu::evaluate_environment_preset("dramatic_split", 200, 100);
  const auto& peak = at(d, 129, 45);  // u = 0.6475, v = 0.455
  EXPECT_NEAR(peak[2], 0.022f + 6.8f, 0.1f);
  // Lobes are measured around the seam: a lobe centred at u 0.14 is continuous there.
  const auto& left = at(d, 0, 40);
  const auto& right = at(d, 199, 40);
  EXPECT_NEAR(left[0], right[0], 0.2f);
}

TEST(EnvironmentPresets, Resampling) {
  const auto m = gpu::evaluate_environment_preset("warm_sunset", 32, 16);
  EXPECT_EQ(gpu::resample_environment_image(m, 32, 16).texels, m.texels);  // centres coincide
  gpu::EnvironmentImage row{4, 1, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}}};
  const auto tall = gpu::resample_environment_image(row, 4, 3);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(at(tall, x, y), at(row, x, 0));
  }
  // Halfway between the last column and the first, across the seam.
  const auto seam = gpu::sample_environment_bilinear(row, 1.0f, 0.5f);
  EXPECT_NEAR(seam[0], 1.0f, 1e-6f);
  EXPECT_NEAR(seam[1], 0.5f, 1e-6f);
  EXPECT_NEAR(seam[2], 0.5f, 1e-6f);
  EXPECT_EQ(gpu::environment_base_size(0), (std::array<uint32_t, 2>{256, 128}));
  EXPECT_EQ(gpu::environment_base_size(2), (std::array<uint32_t, 2>{1024, 512}));
}

}  // namespace
