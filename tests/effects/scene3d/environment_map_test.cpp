// Image-based lighting maps of a scene environment: level sizes, filtering of a uniform
// surrounding, and the shared cache.
#include "effects/scene3d/environment_map.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/context/gpu_context.h"

namespace {

namespace e = quorvane::effects;
namespace gpu = quorvane::gpu;

TEST(EnvironmentMap, LevelsAndBytes) {
  const auto base = gpu::evaluate_environment_preset("product_softbox", 256, 128);
  const auto maps = e::build_scene3d_environment_map(base, 0);
  // Each level halves both sides, from 256 x 128 down to 2 x 1, which makes eight; the highest
  // level index is therefore 7.
  ASSERT_EQ(maps.specular.size(), 8u);
  EXPECT_EQ(maps.highestLevel, 7.0f);
  EXPECT_EQ(maps.specular[0].texels, base.texels);  // level 0 is the base itself
  EXPECT_EQ(maps.specular[7].width, 2u);
  EXPECT_EQ(maps.specular[7].height, 1u);
  EXPECT_EQ(maps.irradiance.width, 32u);
  EXPECT_EQ(maps.irradiance.height, 16u);
  // The eight levels hold 43690 texels and the irradiance map 512; 44202 texels at 8 bytes each
  // make 353616. The size is thus not that of the four-float CPU texels, which take 16 bytes.
  EXPECT_EQ(maps.byteSize, 353616u);
}

TEST(EnvironmentMap, UniformSurroundingStaysUniform) {
  gpu::EnvironmentImage flat{64, 32, std::vector<std::array<float, 4>>(64 * 32, {0.5f, 0.25f, 2.0f, 1.0f})};
  const auto maps = e::build_scene3d_environment_map(flat, 0);
  // Level 0 is left out because it is only a copy of the base; the others are filtered, and their
  // weights must sum to one to keep a constant colour.
  for (const auto* level : {&maps.irradiance, &maps.specular[1], &maps.specular.back()}) {
    for (const auto& t : level->texels) {
      ASSERT_NEAR(t[0], 0.5f, 1e-4f);
      ASSERT_NEAR(t[1], 0.25f, 1e-4f);
      ASSERT_NEAR(t[2], 2.0f, 1e-4f);
      ASSERT_EQ(t[3], 1.0f);
    }
  }
}

TEST(EnvironmentMap, IrradianceFollowsTheBrightSide) {
  // A surrounding bright only above the horizon lights upward normals more than downward ones.
  gpu::EnvironmentImage sky{64, 32, {}};
  for (uint32_t y = 0; y < 32; ++y) {
    // Rows are appended top to bottom, so the first 16 of 32 are the upper half.
    for (uint32_t x = 0; x < 64; ++x) sky.texels.push_back(y < 16 ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 1});
  }
  const auto maps = e::build_scene3d_environment_map(sky, 0);
  const auto& top = maps.irradiance.texels[0];
  const auto& bottom = maps.irradiance.texels.back();
  // A fully lit normal reads about 1, not pi, so irradiance is stored normalised.
  EXPECT_GT(top[0], 0.9f);
  EXPECT_LT(bottom[0], 0.1f);
}

TEST(EnvironmentMap, CacheSharesMapsPerPresetAndTier) {
  e::Scene3DResolvedEnvironment env;
  env.environmentPreset = "moonlit_blue";
  // The cache outlives this test, so the checks compare differences. They also need "moonlit_blue"
  // to be uncached for both tiers at this point, or fewer than two entries would be added.
  const auto before = e::scene3d_environment_cache_stats();
  const auto a = e::build_scene3d_environment(env, 0, nullptr);
  env.environmentIntensity = 3.0f;
  env.environmentRotation = 90.0f;
  const auto b = e::build_scene3d_environment(env, 0, nullptr);
  // Intensity and rotation are not part of the cache key, so changing them returns the very same
  // maps.
  EXPECT_EQ(a.get(), b.get());
  const auto c = e::build_scene3d_environment(env, 1, nullptr);
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(c->byteSize, 1407312u);
  const auto after = e::scene3d_environment_cache_stats();
  EXPECT_EQ(after.entries, before.entries + 2);
  EXPECT_EQ(after.bytes, before.bytes + 353616u + 1407312u);

  // Cached maps keep their sizes; their texels wait for the upload only.
  ASSERT_EQ(a->specular.size(), 8u);
  EXPECT_EQ(a->specular[0].width, 256u);
  EXPECT_EQ(a->irradiance.width, 32u);
  EXPECT_TRUE(a->specular[0].texels.empty());
  EXPECT_TRUE(a->irradiance.texels.empty());

  // The textures of a cached environment are uploaded once and shared by every render of it.
  const char* no_gpu = std::getenv("QUORVANE_DISABLE_GPU");
  // A plain return keeps the CPU checks above counted as a pass on machines with no usable GPU.
  if ((no_gpu && *no_gpu) || !gpu::gpu_context_available()) return;
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  auto first = e::scene3d_environment_textures(**context, *a);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->highestLevel, 7.0f);
  auto again = e::scene3d_environment_textures(**context, *e::build_scene3d_environment(env, 0, nullptr));
  ASSERT_TRUE(again) << again.error();
  // Equal pointers prove that the second call reused the upload instead of making equal textures
  // anew.
  EXPECT_EQ(again->get(), first->get());
  auto other = e::scene3d_environment_textures(**context, *c);
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(other->get(), first->get());
  EXPECT_EQ((*other)->highestLevel, 8.0f);
}

}  // namespace
