/*
 * Checks the broken glass effect from its parameter block to the drawn pixels. The first tests
 * need no GPU: they compare the block built by broken_glass_resident_params with hand-computed
 * values, and look at the identity shortcut and the error texts. The GPU tests install the
 * per-pixel pass, run the effect on a small frame and skip when no adapter is there. They compare
 * bytes at chosen places, against the input frame or against a second run.
 */
#include "effects/broken_glass/broken_glass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "effects/shatter/shatter.h"
#include "effects/shatter/tess_test_frame.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;

// The 300 by 400 frame has a diagonal of exactly 500, which keeps the expected lengths easy to
// work out by hand.
TEST(BrokenGlass, Block) {
  BrokenGlassParameters p;
  p.shardCount = 5000;  // used as 1000
  p.radialCount = 40;   // at most 16
  p.radialJaggedness = 1;
  p.radialJaggednessUnit = "%";  // of the 500-pixel diagonal
  p.crackThickness = 1;
  p.crackThicknessUnit = "%";  // of the shorter side
  p.impactX = 2;               // limited to 1.5
  auto b = broken_glass_resident_params(p, 300, 400);
  EXPECT_EQ(b.kernel_id, kBrokenGlassKernel);
  EXPECT_EQ(b.params_i.y, 1000.0f);
  EXPECT_EQ(b.params_b.z, 16.0f);
  // 1 % of the diagonal 500 is 5, while the crack thickness below takes 1 % of the shorter side
  // 300 and gives 3.
  EXPECT_FLOAT_EQ(b.params_h.x, 5.0f);
  EXPECT_FLOAT_EQ(b.params_c.x, 3.0f);
  // Positions span the pixel centres, so the factor is the width less one: 1.5 * 299 = 448.5. The
  // cluster radius scales with half the diagonal instead: 0.6 * 250 = 150.
  EXPECT_FLOAT_EQ(b.params_a.x, 1.5f * 299.0f);
  EXPECT_FLOAT_EQ(b.params_a.z, 0.6f * 250.0f);

  BrokenGlassParameters tiny;
  tiny.shardCount = 50;
  tiny.clusterRadius = 1;
  EXPECT_FLOAT_EQ(broken_glass_resident_params(tiny, 4, 4).params_b.x, 2.0f);

  // Both spellings of the crack colour select mode 3. Names are matched by exact case, so "Color"
  // falls back to 1 just as "none" does.
  const std::pair<const char*, float> fills[] = {
      {"color", 2}, {"crackColor", 3}, {"crack_color", 3}, {"none", 1}, {"Color", 1}};
  for (auto [fill, mode] : fills) {
    p.gapFill = fill;
    p.shardGap = 1;
    EXPECT_EQ(broken_glass_resident_params(p, 300, 400).params_g.w, mode) << fill;
    // Without a gap there is nothing to fill, so the mode is 0 whichever fill is named.
    p.shardGap = 0;
    EXPECT_EQ(broken_glass_resident_params(p, 300, 400).params_g.w, 0.0f) << fill;
  }
}

TEST(BrokenGlass, NothingToDraw) {
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  BrokenGlassParameters none;
  // Two shards without a radial crack already count as nothing to draw, and the frame comes back
  // byte for byte.
  none.shardCount = 2;
  none.radialCount = 0;
  EXPECT_TRUE(broken_glass_is_identity(broken_glass_resident_params(none, 8, 6)));
  EXPECT_EQ(*run_broken_glass(frame, 8, 6, none), frame);

  BrokenGlassParameters still;  // cracks, but every visual control at zero
  still.shardDisplacement = still.shardRotation = still.shardRelief = still.shardGap = 0;
  still.highlightIntensity = still.shadowIntensity = 0;
  EXPECT_TRUE(broken_glass_is_identity(broken_glass_resident_params(still, 8, 6)));
  // The counter-check: the default settings must not be taken for an identity.
  EXPECT_FALSE(broken_glass_is_identity(broken_glass_resident_params(BrokenGlassParameters{}, 8, 6)));
  // The frame holds 8 * 6 * 4 = 192 bytes but 8 by 5 needs 160. The size is checked even for
  // settings that would draw nothing.
  EXPECT_EQ(run_broken_glass(frame, 8, 5, still).error(),
            "Broken Glass: image size mismatch (192 vs 160)");
}

TEST(BrokenGlass, WithoutGpuTheEffectNamesItself) {
  // Has to be set before the shared context is first asked for; the last argument replaces a value
  // already in the environment.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  auto context = quorvane::gpu::shared_gpu_context();
  // The context is shared by the whole process, so one made by an earlier test cannot be turned
  // off here.
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  EXPECT_EQ(run_broken_glass(frame, 8, 6, BrokenGlassParameters{}).error(),
            "Broken Glass requires a GPU adapter: " + context.error());
}

// One radial crack (the impact in the middle, no shards): a pixel on the crack takes the
// highlight, one beside the impact across from the crack keeps its colour; alpha is kept.
TEST(BrokenGlassGpu, ARadialCrackDrawsItsLine) {
  runtime::install_gpu_per_pixel_pass();
  const uint32_t w = 80, h = 60;
  std::vector<uint8_t> frame(w * h * 4);
  // Every fourth byte is alpha and is opaque; the colour bytes are a flat 90, so any drawn line
  // stands out.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : 90;
  BrokenGlassParameters p;
  p.shardCount = 0;
  p.radialCount = 1;
  p.radialJaggedness = 0;
  // Thickness and minimum are both 4 px, and shadow, texture, relief and jaggedness are off,
  // leaving a plain straight line to sample.
  p.crackThickness = 4;
  p.minThickness = 4;
  p.crackThicknessUnit = p.minThicknessUnit = p.shadowWidthUnit = "px";
  p.shadowWidth = 0;
  p.shadowIntensity = 0;
  p.highlightIntensity = 1;
  p.crackTexture = 0;
  p.shardRelief = 0;
  p.seed = 3;
  auto out = run_broken_glass(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  // The primary crack's angle, as the kernel hashes it.
  const float tau = 6.2831855f;
  // The 3u repeats p.seed and the other constants repeat the kernel's hash inputs, so a change to
  // either must be made here as well.
  const float jitter = tess_hash01(0, 23, 3u ^ 0x6b8b4567u) - 0.5f;
  const float phase = tau * tess_hash01(0, 41, 3u ^ 0x327b23c6u);
  const float angle = jitter * tau * 0.58f + 0.035f * phase;
  // The default impact 0.5 lands at (39.5, 29.5). Samples 15 pixels away stay inside the 80 by 60
  // frame in any direction, so at needs no bounds check.
  const float cx = 0.5f * (w - 1), cy = 0.5f * (h - 1);
  auto at = [&](float dx, float dy) {
    const uint32_t x = static_cast<uint32_t>(cx + dx), y = static_cast<uint32_t>(cy + dy);
    return &(*out)[(size_t{y} * w + x) * 4];
  };
  const uint8_t* on = at(std::cos(angle) * 15, std::sin(angle) * 15);
  // The same distance from the impact, with the direction turned by 90 degrees away from the
  // crack.
  const uint8_t* off = at(-std::sin(angle) * 15, std::cos(angle) * 15);
  EXPECT_GT(on[0], 200);
  EXPECT_EQ(off[0], 90);
  for (size_t i = 3; i < out->size(); i += 4) ASSERT_EQ((*out)[i], 255);
}

// The default pane: cracks and moved plates everywhere near the impact.
TEST(BrokenGlassGpu, TheDefaultPaneChangesTheFrame) {
  runtime::install_gpu_per_pixel_pass();
  const auto frame = quorvane::effects::testing::tess_test_frame(64, 48);
  auto out = run_broken_glass(frame, 64, 48, BrokenGlassParameters{});
  QV_GPU_OR_SKIP(out);
  size_t changed = 0;
  // Counts bytes, not pixels: more than 3072 of the 12288 must differ.
  for (size_t i = 0; i < frame.size(); ++i) changed += (*out)[i] != frame[i];
  EXPECT_GT(changed, frame.size() / 4);
}

// Endless values (1e39 in a project reads as infinity) reach the kernel as numbers: an endless
// turn or light angle draws as none, an endless length as a length far past the frame, instead
// of a pane of one flat colour.
TEST(BrokenGlassGpu, EndlessValuesDrawAsTheirFiniteTwins) {
  runtime::install_gpu_per_pixel_pass();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    // A plain function pointer is enough because the setters capture nothing.
    void (*set)(BrokenGlassParameters&, float);
    float endless, twin;
  };
  const Case cases[] = {
      {"shardRotation", [](BrokenGlassParameters& p, float v) { p.shardRotation = v; }, inf, 0},
      {"shardLightAngle", [](BrokenGlassParameters& p, float v) { p.shardLightAngle = v; }, -inf,
       0},
      {"shardDisplacement",
       [](BrokenGlassParameters& p, float v) { p.shardDisplacement = v; }, inf, 1e7f},
      {"minThickness", [](BrokenGlassParameters& p, float v) { p.minThickness = v; }, inf, 1e7f},
  };
  const uint32_t w = 48, h = 36;
  const auto frame = quorvane::effects::testing::tess_test_frame(w, h);
  for (const Case& c : cases) {
    BrokenGlassParameters endless, twin;
    // In pixels the twin 1e7 is a length far beyond the 48 by 36 frame. Both records need the same
    // unit for the comparison to hold.
    endless.shardDisplacementUnit = twin.shardDisplacementUnit = "px";
    endless.minThicknessUnit = twin.minThicknessUnit = "px";
    c.set(endless, c.endless);
    c.set(twin, c.twin);
    const auto b = broken_glass_resident_params(endless, w, h);
    // The block itself must already be finite, which is checked before the kernel runs.
    for (float v : {b.params_c.y, b.params_d.x, b.params_d.y, b.params_h.w}) {
      EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
    auto out = run_broken_glass(frame, w, h, endless);
    QV_GPU_OR_SKIP(out);
    auto want = run_broken_glass(frame, w, h, twin);
    // The endless run has just succeeded, so a failure here is a real error and not a missing
    // adapter.
    ASSERT_TRUE(want) << want.error();
    for (size_t i = 0; i < out->size(); ++i) {
      ASSERT_NEAR((*out)[i], (*want)[i], 1) << c.name << " byte " << i;
    }
  }
}

}  // namespace
