// Support routines of the two frames: video frame timing, the pixel sort guard, resolved
// parameter blocks, identity tests, the reaction-diffusion key and the code tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "effects/dispatch/dispatch_support.h"
#include "effects/dispatch/resident_support.h"

namespace quorvane::effects {
namespace {

TEST(VideoFrameForTime, StartTrimLoopAndPosition) {
  ImageParameters p;
  p.timelineStartSec = 2;
  p.trimInFrame = 10;
  const VideoSourceTiming src{30.0, 20};
  EXPECT_EQ(video_frame_for_time(p, 1.0, src), std::nullopt);
  EXPECT_EQ(video_frame_for_time(p, 2.0, src), 10u);

  // 30 fps, trim 10..20, no loop: t' = 5 s is past the end, the last frame holds.
  p.timelineStartSec = 0;
  EXPECT_EQ(video_frame_for_time(p, 5.0, src), 19u);
  p.videoLoop = true;
  EXPECT_EQ(video_frame_for_time(p, 5.0, src), 10u);  // 10 + 150 mod 10

  // No usable frame rate: the first trimmed frame at every time.
  ImageParameters q;
  q.trimInFrame = 4;
  EXPECT_EQ(video_frame_for_time(q, 0.0, std::nullopt), 4u);
  EXPECT_EQ(video_frame_for_time(q, 99.0, std::nullopt), 4u);

  // Position mode ignores the timeline time once the layer has started.
  ImageParameters r;
  r.mediaFps = 10;
  r.frameCount = 100;
  r.videoTimeMode = VideoTimeMode::position;
  r.videoPositionSec = 2.25;  // 22.5 rounds away from zero
  r.timelineStartSec = 1;
  EXPECT_EQ(video_frame_for_time(r, 50.0, std::nullopt), 23u);
  EXPECT_EQ(video_frame_for_time(r, 0.5, std::nullopt), std::nullopt);

  // trimOutFrame limits the end; without a count it is the end.
  ImageParameters s;
  s.mediaFps = 1;
  s.trimOutFrame = 3;
  EXPECT_EQ(video_frame_for_time(s, 100.0, std::nullopt), 2u);
}

TEST(PixelSortGuard, FailuresBecomeTheEffectLine) {
  using Result = std::expected<int, std::string>;
  EXPECT_EQ(run_pixel_sort_guarded([]() -> Result { return 5; }), Result(5));
  EXPECT_EQ(run_pixel_sort_guarded([]() -> Result { throw std::runtime_error("index 9"); }).error(),
            "Pixel sort effect failed: index 9");
  EXPECT_EQ(run_pixel_sort_guarded([]() -> Result { throw "plain text"; }).error(),
            "Pixel sort effect failed: plain text");
  EXPECT_EQ(run_pixel_sort_guarded([]() -> Result { throw 42; }).error(),
            "Pixel sort effect failed: Unknown panic in pixel_sort");
}

TEST(ResidentSupport, AnisotropicKuwaharaClamps) {
  AnisotropicKuwaharaParameters p;
  p.kernelRadius = 50;
  p.kernelRadiusUnit = "%";
  p.iterations = 0;
  p.specularIntensity = std::numeric_limits<float>::quiet_NaN();
  auto r = anisotropic_kuwahara_resident_params(p, 200, 100);
  EXPECT_EQ(r.kernel_radius, 32.0f);  // 50 x 100 / 100 = 50, clamped
  EXPECT_EQ(r.passes, 1u);
  EXPECT_EQ(r.specular_intensity, 0.0f);
  p.iterations = 20;
  p.kernelRadius = 1;
  p.kernelRadiusUnit = "px";
  r = anisotropic_kuwahara_resident_params(p, 200, 100);
  EXPECT_EQ(r.passes, 8u);
  EXPECT_EQ(r.kernel_radius, 2.0f);
  EXPECT_NEAR(r.tensor_blur_sigma, 0.2f, 1e-6f);  // 0.2 % of 100 px = 0.2 px
}

TEST(ResidentSupport, IdentityTests) {
  PerPixelPayload glass{};
  glass[8][1] = 2;  // 2 cluster shards, no radial cracks: no geometry
  glass[0][2] = 50;
  glass[3][0] = 5;
  EXPECT_TRUE(broken_glass_is_identity(glass));
  glass[8][1] = 3;
  EXPECT_FALSE(broken_glass_is_identity(glass));
  glass[3][0] = 0;
  EXPECT_TRUE(broken_glass_is_identity(glass));  // no displacement, thickness 0

  PerPixelPayload material{};
  material[0] = {3, 1, 0, 0};     // neon tube bloom, mix 1
  material[1] = {0, 0, 0, 0.5f};  // intensity 0, distortion 0.5
  EXPECT_FALSE(material_fx_is_identity(material));
  material[1][3] = 0;
  EXPECT_TRUE(material_fx_is_identity(material));

  PerPixelPayload ice{};
  ice[2][3] = 1;  // ambient 1
  EXPECT_TRUE(cracked_ice_is_identity(ice));
  ice[2][3] = 0.9f;
  EXPECT_FALSE(cracked_ice_is_identity(ice));

  TranslatePassParams t{8, 8, 8, 8, 0, 0, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}};
  EXPECT_TRUE(translate_is_identity(t));
  t.inverse[0][2] = 0.00001f;
  EXPECT_FALSE(translate_is_identity(t));

  ParticleParameters particle;
  particle.density = 0;
  EXPECT_FALSE(particle_draws_nothing(particle));  // scatter always draws
  particle.effectType = "pyro";
  EXPECT_TRUE(particle_draws_nothing(particle));
}

TEST(ResidentSupport, ReactionDiffusionInputKeys) {
  EXPECT_TRUE(reaction_diffusion_reads_input({.seed_mode = 3}));
  EXPECT_FALSE(reaction_diffusion_reads_input({.seed_mode = 4}));
  EXPECT_FALSE(reaction_diffusion_reads_input({.seed_mode = 0, .spiral_init = 1}));
  EXPECT_TRUE(reaction_diffusion_reads_input(
      {.seed_mode = 5, .model = 1, .modulate_mode = 4, .modulation_strength = 0.5f}));
  EXPECT_FALSE(reaction_diffusion_reads_input(
      {.seed_mode = 5, .model = 1, .modulate_mode = 5, .modulation_strength = 0.5f}));
  EXPECT_TRUE(reaction_diffusion_reads_input({.seed_mode = 5, .flow_mode = 2, .flow_strength = 1}));
  const uint64_t k1 = unkeyed_rd_input_key(), k2 = unkeyed_rd_input_key();
  EXPECT_NE(k1, k2);
}

TEST(ResidentSupport, CodesAndSparkleCounts) {
  EXPECT_EQ(sparkle_shape_code("dot"), 3u);
  EXPECT_EQ(sparkle_shape_code("heart"), 0u);
  EXPECT_EQ(screens_preset_code("scanlines"), 4u);
  EXPECT_EQ(screens_preset_code("amber"), 0u);
  EXPECT_EQ(sparkle_highlight_count(0.4f, 1000, 1000), 0u);
  EXPECT_EQ(sparkle_highlight_count(0.5f, 1000, 1000), 1u);
  EXPECT_EQ(sparkle_highlight_count(-3, 1000, 1000), 0u);
  SparkleParameters s;
  s.density = 0.4f;
  EXPECT_FALSE(sparkle_needs_highlight_bytes(s, 1000, 1000));
  s.density = 80;
  EXPECT_TRUE(sparkle_needs_highlight_bytes(s, 1000, 1000));
  s.placement = "random";
  EXPECT_FALSE(sparkle_needs_highlight_bytes(s, 1000, 1000));
}

}  // namespace
}  // namespace quorvane::effects
