/*
 * Checks the particle effect from parameter resolution to finished pixels. The resolve tests turn
 * records into grid, angle, scatter and gradient values without drawing, and the effect tests
 * cover errors and the cases that return a copy. The scatter tests use scatter_target to predict
 * where pixels land and compare that with the CPU output of apply_particle. The checks of
 * missing-adapter errors expect a process without a GPU, and the cancellation test resets shared
 * render watermarks on both sides.
 */
#include "effects/particle/particle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/particle/particle_resolve.h"
#include "effects/particle/pixel_scatter.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects::particle {
namespace {

// Red rises by 7 per column and alpha by 1, so on the small frames used here a shift by one column
// changes the bytes, and a pixel can be told from its neighbours.
std::vector<uint8_t> ramp(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(y * 5 + 3);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = static_cast<uint8_t>(200 + (x % 50));
    }
  }
  return px;
}

// A throw of `amount` pixels to the right.
ParticleParameters rightward(float amount, float spread) {
  // The pixel unit makes the throw independent of the frame size. A spread of 0 gives each pixel
  // the full distance, and a spread of 1 lets lengths fall below it.
  ParticleParameters p;
  p.scatterMode = "directional";
  p.angle = 0.0f;
  p.scatterAmountUnit = "px";
  p.scatterAmount = amount;
  p.spread = spread;
  return p;
}

ParticleParameters with_type(std::string type) {
  ParticleParameters p;
  p.effectType = std::move(type);
  return p;
}

TEST(ParticleResolve, DefaultGridOnFullHdPerQuality) {
  const struct {
    const char* quality;
    uint32_t cols, rows;
  } cases[] = {{"low", 47, 27}, {"medium", 57, 32}, {"high", 68, 38}, {"ultra", 83, 47}};
  // Quality changes the grid density but not the particle size, which stays at 0.6 % of the
  // shorter side: 0.006 x 1080 = 6.48.
  for (const auto& c : cases) {
    ParticleParameters p = with_type("sand");
    p.quality = c.quality;
    const ParticleParams b = particle_system_params(p, 1920, 1080);
    EXPECT_EQ(b.raster_grid_width, c.cols) << c.quality;
    EXPECT_EQ(b.raster_grid_height, c.rows) << c.quality;
    EXPECT_FLOAT_EQ(b.particle_size, 6.48f);
    EXPECT_EQ(b.mode, kSand);
  }
}

TEST(ParticleResolve, KindsShapesAndPatterns) {
  ParticleParameters flow = with_type("field");
  flow.fieldPreset = "flow";
  ParticleParameters snow = with_type("emitters");
  snow.emitterPattern = "snow";
  ParticleParameters comet = with_type("emitters");
  comet.emitterPattern = "comet";
  comet.trailPattern = "orbit_trails";
  // An unknown field preset resolves to sand instead of failing.
  ParticleParameters unknown_preset = with_type("field");
  unknown_preset.fieldPreset = "lava";
  ParticleParameters filings = with_type("magnetic_filings");
  // The shape is left at "auto" in these rows, so the expected shape follows from the resolved
  // kind. The comet row sets a trailPattern as well, yet expects trail 0, because an emitter takes
  // its trail from emitterPattern.
  const struct {
    ParticleParameters p;
    uint32_t kind, shape, weather, trail;
  } cases[] = {
      {flow, kFlow, 6, 0, 0},         {snow, kWeather, 1, 1, 0},
      {comet, kTrails, 1, 0, 0},      {unknown_preset, kSand, 1, 0, 0},
      {filings, kMagneticFilings, 6, 0, 0},
  };
  for (const auto& c : cases) {
    const ParticleParams b = particle_system_params(c.p, 100, 100);
    EXPECT_EQ(b.mode, c.kind) << c.p.effectType << "/" << c.p.fieldPreset;
    EXPECT_EQ(b.particle_shape, c.shape) << c.p.effectType;
    EXPECT_EQ(b.weather_pattern, c.weather) << c.p.effectType;
    EXPECT_EQ(b.trail_pattern, c.trail) << c.p.effectType;
  }
  // This liquid gets a 1 x 1 grid whatever the frame size, unlike the kinds that scale their grid
  // with the frame.
  const ParticleParams faraday = particle_system_params(with_type("faraday_liquid"), 640, 480);
  EXPECT_EQ(faraday.raster_grid_width, 1u);
  EXPECT_EQ(faraday.raster_grid_height, 1u);
  EXPECT_EQ(faraday.particle_shape, 2u);
}

TEST(ParticleResolve, PhaseFractionAndClamps) {
  // The phase wraps into 0 to 1, so -0.25 becomes 0.75. The first value leaves about 1.2e-7 after
  // the whole part, which must count as 0: the float comparison allows just a few representable
  // steps, far less than that. Infinity has no fraction and gives 0.
  const struct {
    float phase, fraction;
  } phases[] = {{1.0000001f, 0.0f}, {2.0f, 0.0f}, {-0.25f, 0.75f}, {0.4f, 0.4f},
                {std::numeric_limits<float>::infinity(), 0.0f}};
  for (const auto& c : phases) EXPECT_FLOAT_EQ(phase_fraction(c.phase), c.fraction) << c.phase;
  ParticleParameters p = with_type("sand");
  // Frequency is held between 0.25 and 24.
  p.frequency = 100.0f;
  EXPECT_FLOAT_EQ(particle_system_params(p, 10, 10).frequency, 24.0f);
  p.frequency = 0.0f;
  EXPECT_FLOAT_EQ(particle_system_params(p, 10, 10).frequency, 0.25f);
  // A centre of 2 is held at 1, the far edge, before scaling: 1 x 10 = 10. The pyro block follows
  // the same rule.
  p.centerX = 2.0f;
  EXPECT_FLOAT_EQ(particle_system_params(p, 10, 10).center_x, 10.0f);
  EXPECT_FLOAT_EQ(pyro_params(p, 10, 10).center_x, 10.0f);
}

// An angle of 1e39 degrees (read as infinity) has no direction: the scatter, the
// simulations and the pyro renderer point as at 0 degrees instead of through NaN.
TEST(ParticleResolve, AnInfiniteAnglePointsAsZero) {
  ParticleParameters zero = with_type("sand");
  zero.angle = 0.0f;
  const ScatterParams scatter0 = particle_kernel_params(scatter_resident_input(zero), 20, 10);
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    ParticleParameters p = zero;
    p.angle = angle;
    const ScatterParams scatter = particle_kernel_params(scatter_resident_input(p), 20, 10);
    // Exact equality also rules out NaN, which is not equal to anything.
    EXPECT_EQ(scatter.dir_x, scatter0.dir_x) << angle;
    EXPECT_EQ(scatter.dir_y, scatter0.dir_y) << angle;
    EXPECT_EQ(particle_system_params(p, 20, 10).angle, 0.0f) << angle;
    EXPECT_EQ(pyro_params(p, 20, 10).angle, 0.0f) << angle;
  }
}

TEST(ParticleResolve, ScatterBlockFromDefaults) {
  const ScatterParams b = particle_kernel_params(scatter_resident_input({}), 200, 100);
  EXPECT_EQ(b.mode, 0u);
  EXPECT_EQ(b.gap_mode, 0u);
  EXPECT_FLOAT_EQ(b.amount, 8.0f);  // 8 % of 100
  EXPECT_FLOAT_EQ(b.center_x, 100.0f);
  EXPECT_FLOAT_EQ(b.center_y, 50.0f);
  // The default angle of 90 degrees points down the frame; the tolerance covers rounding in the
  // conversion to radians.
  EXPECT_NEAR(b.dir_y, 1.0f, 1e-6);
  EXPECT_FLOAT_EQ(b.inv_scale, 6.0f / 200.0f);
  ParticleParameters px;
  px.scatterAmountUnit = "px";
  // A negative throw is held at 0. The capital letter in "Gravity" matches no mode, so the block
  // keeps mode 0, the same as the default.
  px.scatterAmount = -3.0f;
  px.scatterMode = "Gravity";
  px.gapMode = "black";
  const ScatterParams c = particle_kernel_params(scatter_resident_input(px), 200, 100);
  EXPECT_FLOAT_EQ(c.amount, 0.0f);
  EXPECT_EQ(c.mode, 0u);
  EXPECT_EQ(c.gap_mode, 2u);
}

TEST(ParticleResolve, GradientTableOnlyForGradientMode) {
  ParticleParameters p = with_type("sand");
  // With colours taken from the source the table stays zero-initialised; the gradient is built
  // just for the gradient mode.
  EXPECT_EQ(particle_gradient_table(p), GradientTable{});
  p.colorMode = "gradient";
  const GradientTable t = particle_gradient_table(p);
  EXPECT_NE(t, GradientTable{});
  EXPECT_EQ(t, build_particle_gradient(p));
}

TEST(ParticleEffect, ErrorsAndCopies) {
  const auto frame = ramp(8, 6);
  EXPECT_EQ(apply_particle(frame, 8, 6, with_type("Scatter")).error(),
            "Unknown particle sub-mode: Scatter");
  EXPECT_EQ(apply_particle(std::vector<uint8_t>(10), 8, 6, {}).error(),
            "Particle: image size mismatch (expected 192 bytes for 8\u00d76 RGBA, got 10)");
  // A zero side with no bytes is a valid empty frame, so the result is empty and not an error.
  EXPECT_TRUE(apply_particle({}, 0, 6, {})->empty());
  // GPU only: without a GPU the pyro and the simulations fail with their prefixes.
  const auto pyro = apply_particle(frame, 8, 6, with_type("pyro"));
  ASSERT_FALSE(pyro);
  EXPECT_TRUE(pyro.error().starts_with("Pyro requires a GPU adapter: ")) << pyro.error();
  const auto sand = apply_particle(frame, 8, 6, with_type("sand"));
  ASSERT_FALSE(sand);
  EXPECT_TRUE(sand.error().starts_with("Particle requires a GPU adapter: ")) << sand.error();
  // Nothing to draw: a copy, even without a GPU.
  ParticleParameters clear = with_type("pyro");
  // These four cases leave nothing to change: no opacity, no density, full reassembly, and a zero
  // throw. They are settled before a GPU is asked for, so the pyro and dust cases succeed where
  // the ones above fail.
  clear.opacity = 0.0f;
  EXPECT_EQ(*apply_particle(frame, 8, 6, clear), frame);
  ParticleParameters thin = with_type("dust");
  thin.density = 0.0f;
  EXPECT_EQ(*apply_particle(frame, 8, 6, thin), frame);
  ParticleParameters still;
  still.reassembly = 1.0f;
  EXPECT_EQ(*apply_particle(frame, 8, 6, still), frame);
  ParticleParameters none;
  none.scatterAmount = 0.0f;
  EXPECT_EQ(*apply_particle(frame, 8, 6, none), frame);
}

// A one-pixel throw to the right: every pixel moves one column and the first column shows
// the gap mode.
TEST(ParticleScatter, DirectionalShiftAndGapModes) {
  const uint32_t w = 9, h = 4;
  const auto frame = ramp(w, h);
  const struct {
    const char* gap;
    uint8_t first[4];
    bool source;
  } cases[] = {{"transparent", {0, 0, 0, 0}, false},
               {"black", {0, 0, 0, 255}, false},
               {"source", {0, 0, 0, 0}, true}};
  for (const auto& c : cases) {
    ParticleParameters p = rightward(1.0f, 0.0f);
    p.gapMode = c.gap;
    const auto out = apply_particle(frame, w, h, p);
    ASSERT_TRUE(out) << out.error();
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* first = &(*out)[size_t{y} * w * 4];
      // In the source case the gap shows the pixel that was there before, so the bytes in the
      // table are not used.
      const uint8_t* want = c.source ? &frame[size_t{y} * w * 4] : c.first;
      EXPECT_EQ(0, std::memcmp(first, want, 4)) << c.gap << " row " << y;
      // Starts at 1 because nothing lands in column 0; each other column must hold its left
      // neighbour's bytes.
      for (uint32_t x = 1; x < w; ++x) {
        EXPECT_EQ(0, std::memcmp(&(*out)[(size_t{y} * w + x) * 4],
                                 &frame[(size_t{y} * w + x - 1) * 4], 4));
      }
    }
  }
  // Half the reassembly halves the throw: 2 px becomes 1 px.
  ParticleParameters p = rightward(2.0f, 0.0f);
  // The throw is scaled by one minus the reassembly: 2 x (1 - 0.5) = 1.
  p.reassembly = 0.5f;
  const ParticleParameters one = rightward(1.0f, 0.0f);
  EXPECT_EQ(*apply_particle(frame, w, h, p), *apply_particle(frame, w, h, one));
}

// Cells hit by two sources show their rounded integer mean on all four channels.
TEST(ParticleScatter, CollisionsAverageHalfUp) {
  const uint32_t w = 64, h = 1;
  std::vector<uint8_t> frame(w * 4);
  for (uint32_t x = 0; x < w; ++x) {
    // Neighbours differ by one, so a pair of unlike pixels has an odd sum and its mean falls
    // exactly on a half.
    const uint8_t v = x % 2 == 0 ? 10 : 11;
    for (int c = 0; c < 4; ++c) frame[x * 4 + c] = v;
  }
  // With full spread the throw lengths vary up to 1.4 px, which makes some pixels land on the same
  // column.
  ParticleParameters p = rightward(1.4f, 1.0f);
  p.seed = 7;
  // Uses the same resolved block as the effect, so the targets predicted below match the ones it
  // draws.
  const ScatterParams block = particle_kernel_params(scatter_resident_input(p), w, h);
  std::vector<std::vector<uint32_t>> sources(w);
  for (uint32_t x = 0; x < w; ++x) {
    uint32_t tx, ty;
    // A pixel without a target is left out. The row is ignored because the frame has just one, and
    // the column is used as an index, so a true result has to mean a target inside the frame.
    if (scatter_target(block, x, 0, tx, ty)) sources[tx].push_back(x);
  }
  const auto out = apply_particle(frame, w, h, p);
  ASSERT_TRUE(out);
  int pairs = 0;
  for (uint32_t x = 0; x < w; ++x) {
    if (sources[x].size() != 2) continue;
    const uint32_t sum = frame[sources[x][0] * 4] + frame[sources[x][1] * 4];
    // A sum of 21 is one 10 and one 11. Rounded half up it gives (21 + 1) / 2 = 11, where
    // truncation would give 10. Sums of 20 and 22 divide evenly and say nothing about rounding.
    if (sum != 21) continue;
    ++pairs;
    for (int c = 0; c < 4; ++c) EXPECT_EQ((*out)[x * 4 + c], 11) << x;
  }
  // Without this the test would pass even if the seed produced no such pair.
  EXPECT_GT(pairs, 0);
}

TEST(ParticleScatter, SpreadSetsThrowLengths) {
  ParticleParameters p = rightward(10.0f, 0.0f);
  const ScatterParams full = particle_kernel_params(scatter_resident_input(p), 100, 1);
  p.spread = 1.0f;
  const ScatterParams spread = particle_kernel_params(scatter_resident_input(p), 100, 1);
  int shorter = 0;
  // The first 50 columns thrown by at most 10 stay within the width of 100, so each must have a
  // target.
  for (uint32_t x = 0; x < 50; ++x) {
    uint32_t tx, ty;
    ASSERT_TRUE(scatter_target(full, x, 0, tx, ty));
    EXPECT_EQ(tx, x + 10);
    ASSERT_TRUE(scatter_target(spread, x, 0, tx, ty));
    EXPECT_LE(tx, x + 10);
    // Counts throws clearly under half the length, so that a spread that shortens nothing fails
    // the check below.
    shorter += tx < x + 5 ? 1 : 0;
  }
  EXPECT_GT(shorter, 10);
}

TEST(ParticleScatter, CentrePixelTakesHashedDirection) {
  ParticleParameters p;
  p.scatterAmountUnit = "px";
  p.scatterAmount = 3.0f;
  p.spread = 0.0f;
  p.centerX = 0.5f;
  p.centerY = 0.5f;
  // The centre falls at 0.5 x 20 = 10 on both axes. A pixel there has no outward direction of its
  // own in the default mode, yet it must still be thrown.
  const ScatterParams b = particle_kernel_params(scatter_resident_input(p), 20, 20);
  uint32_t tx, ty;
  ASSERT_TRUE(scatter_target(b, 10, 10, tx, ty));
  // Both coordinates are below 20, so this sum differs for each pair and one comparison covers
  // both axes.
  EXPECT_NE(tx * 100 + ty, 10u * 100 + 10u);
  const float dx = static_cast<float>(tx) - 10.0f, dy = static_cast<float>(ty) - 10.0f;
  // Targets are whole pixels, and rounding to the nearest one can move a point by up to about
  // 0.71, so the distance is 3 only within 0.75.
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 3.0f, 0.75f);
}

TEST(ParticleScatter, CancelledBeforeScatter) {
  namespace rt = runtime;
  // The watermarks are shared across the process, so they are cleared first and again at the end;
  // otherwise the raised mark could cancel renders in other tests.
  rt::reset_render_watermarks_for_tests();
  {
    rt::RenderGenerationScope scope(5, false);
    // Raising the mark to the scope's own generation is enough to cancel it; it need not go past
    // 5. The scope must be open first, since it ties the call below to that generation.
    rt::raise_cancel_watermark(5);
    const auto out = apply_particle(ramp(4, 4), 4, 4, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "RENDER_CANCELLED:pixel_scatter cancelled before scatter");
  }
  rt::reset_render_watermarks_for_tests();
}

}  // namespace
}  // namespace quorvane::effects::particle
