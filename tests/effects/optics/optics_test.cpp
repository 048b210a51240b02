/*
 * Checks the optics effects mostly on the CPU side: the router's error texts, colour parsing, and
 * the functions that turn an OpticsParameters record into blur plans and GPU blocks. Each test
 * takes a default record from optics(), changes a few fields and compares the resolved numbers
 * with values worked out by hand. Resolvers return an empty result at intensity 0, which the
 * router treats as a plain copy of the input. The last test changes the process environment and is
 * skipped if a GPU context already exists.
 */
#include "effects/optics/optics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// The width is widened to size_t before multiplying, so the byte count is not computed in 32 bits.
// The index modulo 4 repeats the four channel values across the frame.
Bytes uniform_frame(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = c[i % 4];
  return px;
}

OpticsParameters optics(std::string submode) {
  OpticsParameters p;
  p.submode = std::move(submode);
  return p;
}

TEST(Optics, RouterTextsAndNeutralIntensity) {
  const Bytes frame = uniform_frame(4, 3, {200, 100, 50, 255});
  // Submode names are case-sensitive, so a capital letter is enough to make one unknown.
  EXPECT_EQ(apply_optics(frame, 4, 3, optics("Bloom")).error(), "Unknown optics submode: Bloom");
  // The expected size is 4 x 3 pixels x 4 bytes = 48.
  EXPECT_EQ(apply_optics(Bytes(5), 4, 3, optics("bloom")).error(),
            "Optics: image size mismatch (5 vs 48)");
  // Intensity 0 or below returns the input without touching the GPU, whatever the submode.
  for (const char* mode : {"bloom", "halation", "lens_flare", "diffusion_glow", "anamorphic_flare",
                           "glitter"}) {
    for (float intensity : {0.0f, -1.0f}) {
      auto p = optics(mode);
      p.intensity = intensity;
      auto out = apply_optics(frame, 4, 3, p);
      ASSERT_TRUE(out) << mode;
      EXPECT_EQ(*out, frame) << mode;
    }
  }
  // A frame with a zero side and no bytes passes the size check and comes back empty instead of
  // failing.
  EXPECT_EQ(*apply_optics(Bytes{}, 0, 3, optics("glitter")), Bytes{});
}

TEST(Optics, HexColours) {
  const std::array<float, 3> white{1, 1, 1};
  // Repeated leading hashes and surrounding spaces are dropped, and digits may be in either case.
  EXPECT_EQ(parse_hex_color_rgb("##ff0000"), (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(parse_hex_color_rgb(" #00FF00 "), (std::array<float, 3>{0, 1, 0}));
  // Malformed text yields white, not an error: too few digits, a letter outside hex, nothing at
  // all, seven digits, or a space inside.
  for (const char* bad : {"#ff", "GG0000", "", "#ff00001", "ff 000"}) {
    EXPECT_EQ(parse_hex_color_rgb(bad), white) << bad;
  }
}

TEST(Optics, BloomOctavesCascadeToTheirTargets) {
  auto p = optics("bloom");
  p.radius = 30;  // % of 500: 150 px, sigma 50, grid 8, sigma0 6.25
  auto plan = bloom_octave_plan(p, 1000, 500, 0.5f);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->downsample, 8u);
  ASSERT_EQ(plan->octaves.size(), 4u);
  float reached = 0;
  const float targets[] = {6.25f, 12.5f, 25, 50};
  for (size_t i = 0; i < 4; ++i) {
    const auto& o = plan->octaves[i];
    // Each octave blurs the result of the one before, and Gaussian variances add, so an octave
    // holds just the missing part. To go from 6.25 to 12.5 it needs sqrt(156.25 - 39.06) = 10.83,
    // which gives radius ceil(32.5) = 33 and 67 weights.
    reached = std::sqrt(reached * reached + o.sigma * o.sigma);
    EXPECT_NEAR(reached, targets[i], 1e-3) << i;
    EXPECT_EQ(o.weights.size(), size_t(2 * o.radius + 1));
    EXPECT_EQ(o.radius, int32_t(std::ceil(3 * o.sigma)));
    float sum = 0;
    for (float w : o.weights) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5);
  }
  EXPECT_FALSE(bloom_octave_plan(p, 1000, 500, 0.0f));

  // The octave count is held between 1 and 6: 0 still gives one octave, which carries the full
  // weight, and 9 gives six.
  p.scales = 0;
  EXPECT_EQ(bloom_octave_plan(p, 1000, 500, 1)->octaves.at(0).weight, 1.0f);
  p.scales = 9;
  plan = bloom_octave_plan(p, 1000, 500, 1);
  ASSERT_EQ(plan->octaves.size(), 6u);
  // Raw weights halve per octave, 1, 0.5, 0.25 down to 0.03125, and are divided by their sum,
  // 1.96875.
  EXPECT_FLOAT_EQ(plan->octaves[5].weight, 0.03125f / 1.96875f);

  p.radius = 0;  // sigma 0.6, grid 1, radius 2
  plan = bloom_octave_plan(p, 1000, 500, 1);
  EXPECT_EQ(plan->downsample, 1u);
  EXPECT_FLOAT_EQ(plan->octaves[0].sigma, 0.6f);
  EXPECT_EQ(plan->octaves[0].radius, 2);
  p.radius = 30;
  // Percent is spelled "%" alone. The word "percent" is read as pixels, so 30 px gives sigma 30 /
  // 3 = 10 and a coarser grid of 4.
  p.radiusUnit = "percent";  // pixels: sigma 10
  EXPECT_EQ(bloom_octave_plan(p, 1000, 500, 1)->downsample, 4u);
}

TEST(Optics, GlowAndFlareResolvers) {
  auto p = optics("halation");
  p.radius = 3;
  p.radiusUnit = "percent";
  // Again the word means pixels: 3 px / 3 = 1. With "%", 3 % of the shorter side is 24 px, so
  // sigma is 8, and two halvings bring it to 2 for the wide blur.
  EXPECT_FLOAT_EQ(resolve_halation_params(p, 1000, 800, 1)->sigma, 1.0f);
  p.radiusUnit = "%";
  const auto h = resolve_halation_params(p, 1000, 800, 1);
  EXPECT_FLOAT_EQ(h->sigma, 8.0f);
  EXPECT_EQ(h->levels, 2u);
  EXPECT_FLOAT_EQ(h->sigma_wide, 2.0f);
  p.radius = 0;
  // A zero radius is held at sigma 0.5, so the kernel never collapses.
  EXPECT_FLOAT_EQ(resolve_diffusion_glow_params(p, 10, 10, 1)->sigma, 0.5f);
  EXPECT_FALSE(resolve_halation_params(p, 10, 10, 0));
  p.color = "#zz";
  EXPECT_EQ(resolve_halation_params(p, 10, 10, 1)->color, (std::array<float, 3>{1, 1, 1}));

  auto a = optics("anamorphic_flare");
  a.lensProfile = "auto";
  auto b = a;
  b.lensProfile = "anamorphic_blue";
  const auto fa = resolve_anamorphic_flare_params(a, 640, 480, 1);
  const auto fb = resolve_anamorphic_flare_params(b, 640, 480, 1);
  EXPECT_EQ(fa->streak_sigma_x, fb->streak_sigma_x);
  EXPECT_EQ(fa->streak_b, fb->streak_b);
  // The first pair is spelled out so that the element type of the braced list can be deduced. Near
  // 180 degrees counts as horizontal, while -0.3 does not, although 0 does.
  for (auto [angle, horizontal] : {std::pair{180.2f, true}, {90.0f, false}, {-0.3f, false},
                                   {0.0f, true}}) {
    a.angle = angle;
    EXPECT_EQ(resolve_anamorphic_flare_params(a, 640, 480, 1)->horizontal, horizontal) << angle;
  }
  EXPECT_FALSE(resolve_anamorphic_flare_params(a, 640, 480, 0));
}

TEST(Optics, LensFlareGhostsAreCappedAt64) {
  auto p = optics("lens_flare");
  p.ghostDensity = 2;  // 2 x 1.18 x 40 = 94.4 under the general row
  p.ghostCount = 40;
  p.apertureBlades = 30;
  // An anchor of 10 would be 2000 px on this width; it is held at 3 widths, 600 px.
  p.anchorX = 10;
  auto r = lens_flare_gpu_params(p, 200, 100, 0.5f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ghosts.size(), 64u);
  EXPECT_EQ(r->block.ghost_count, 64u);
  EXPECT_EQ(r->block.blades, 12u);
  EXPECT_FLOAT_EQ(r->block.ax, 600.0f);
  p.ghostCount = 0;
  EXPECT_EQ(lens_flare_gpu_params(p, 200, 100, 0.5f)->block.ghost_count, 0u);
  p.ghostCount = 3;
  p.ghostDensity = 0.1f;  // 0.354 rounds to 0
  EXPECT_TRUE(lens_flare_gpu_params(p, 200, 100, 0.5f)->ghosts.empty());
  p.lensProfile = "Dirty_Zoom";  // only the exact name selects the preset
  auto q = p;
  // Both names miss the exact preset name, so they must share the same fallback dirt value.
  q.lensProfile = "something";
  EXPECT_EQ(lens_flare_gpu_params(p, 200, 100, 1)->block.dirt,
            lens_flare_gpu_params(q, 200, 100, 1)->block.dirt);
  EXPECT_FALSE(lens_flare_gpu_params(p, 200, 100, 0));
}

// Without a GPU every submode fails with its own text followed by the context's error.
TEST(Optics, WithoutGpuEachEffectNamesItself) {
  // The variable must be set before the first request for the shared context. If an earlier test
  // already created one, the error text cannot be produced, hence the skip below.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const Bytes frame = uniform_frame(4, 3, {250, 250, 250, 255});
  const std::pair<const char*, const char*> cases[] = {
      {"bloom", "Bloom"},
      {"halation", "Halation"},
      {"lens_flare", "Lens flare"},
      {"anamorphic_flare", "Anamorphic flare"},
      {"diffusion_glow", "Diffusion glow"}};
  for (auto [mode, label] : cases) {
    EXPECT_EQ(apply_optics(frame, 4, 3, optics(mode)).error(),
              std::string(label) + " requires a GPU adapter: " + context.error());
  }
}

}  // namespace
