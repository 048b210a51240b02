#include "effects/airbrush/airbrush.h"

#include <gtest/gtest.h>

#include "effects/shatter/tess_test_frame.h"

#include <cmath>
#include <limits>

#include "effects/dispatch/effect_dispatch.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

Bytes photo(uint32_t w, uint32_t h) {
  return quorvane::effects::testing::tess_test_frame(w, h);
}

AirbrushParams plain(uint32_t w, uint32_t h) {
  AirbrushParams a;
  a.width = w;
  a.height = h;
  return a;
}

struct Inputs {
  uint32_t w, h;
  Bytes source, softened, edge;
  std::vector<float> glow;
  Bytes run(const AirbrushParams& a) const {
    Bytes out(source.size());
    airbrush_kernel(out, source, softened, edge, glow, a);
    return out;
  }
};

Inputs inputs(uint32_t w, uint32_t h, uint8_t edge) {
  Inputs in{w, h, photo(w, h), Bytes(size_t{w} * h * 4), Bytes(size_t{w} * h, edge),
            std::vector<float>(size_t{w} * h, 0.5f)};
  for (size_t i = 0; i < in.softened.size(); ++i) in.softened[i] = static_cast<uint8_t>(255 - in.source[i]);
  return in;
}

TEST(Airbrush, FrameChecks) {
  auto bad = apply_airbrush(Bytes(15), 2, 2, AirbrushParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Airbrush: image size mismatch (15 vs 16)");
  EXPECT_TRUE(apply_airbrush({}, 0, 4, AirbrushParameters{})->empty());
  auto huge = apply_airbrush({}, 0x80000000u, 0x80000000u, AirbrushParameters{});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Airbrush: image dimensions overflow");
}

TEST(Airbrush, ResolvedValues) {
  AirbrushParameters p;
  p.airbrushClarity = -3;
  p.airbrushGlowSoftKnee = 0.9f;
  p.airbrushSaturation = 5;
  p.airbrushGlowRadius = -4;
  p.airbrushGlowTint = "#ff8000";
  p.airbrushRadius = 1000;
  p.airbrushRadiusUnit = "px";
  const auto a = resolve_airbrush_params(p, 100, 50);
  EXPECT_EQ(a.clarity, -1.0f);
  EXPECT_EQ(a.glow_soft_knee, 0.5f);
  EXPECT_EQ(a.saturation, 1.8f);
  EXPECT_EQ(a.glow_radius_px, 0.0f);
  EXPECT_EQ(a.mix_value, 1.0f);
  EXPECT_FLOAT_EQ(a.glow_tint[1], 128 / 255.0f);
  EXPECT_EQ(airbrush_radius_px(p, 100, 50), 64);
  p.airbrushRadius = 2.5f;
  EXPECT_EQ(airbrush_radius_px(p, 100, 50), 3);
  p.airbrushRadiusUnit = "%";
  EXPECT_EQ(airbrush_radius_px(p, 100, 50), 1);  // 1.25 px
}

// Settings that leave the source: mix 0 whatever the rest; or no smoothing, clarity, glow,
// spray or edge light at saturation 1 whatever the mix; through the whole apply operation.
TEST(Airbrush, NeutralSettingsReturnTheSource) {
  const Inputs in = inputs(20, 10, 90);
  AirbrushParams a = plain(20, 10);
  a.smoothness = 1;
  a.glow = 1;
  a.spray = 1;
  a.saturation = 1.5f;
  a.mix_value = 0;
  EXPECT_EQ(in.run(a), in.source);
  AirbrushParameters p;
  p.airbrushSmoothness = 0;
  p.airbrushClarity = 0;
  p.airbrushGlow = 0;
  p.airbrushSpray = 0;
  p.airbrushEdgeHighlights = 0;
  p.airbrushSaturation = 1;
  EXPECT_EQ(*apply_airbrush(in.source, 20, 10, p), in.source);
}

// Full detail at an edge keeps 0.14 of the smoothing; away from edges the softened copy.
TEST(Airbrush, DetailProtectsEdges) {
  for (uint8_t edge : {uint8_t{255}, uint8_t{0}}) {
    const Inputs in = inputs(12, 6, edge);
    AirbrushParams a = plain(12, 6);
    a.smoothness = 1;
    a.detail = 1;
    a.detail_fidelity = 1;
    const Bytes out = in.run(a);
    const float mix = edge == 255 ? 0.14f : 1.0f;
    for (size_t i = 0; i < out.size(); ++i) {
      const float s = in.source[i], t = in.softened[i];
      const float want = i % 4 == 3 ? s : std::round(s + (t - s) * mix);
      ASSERT_EQ(out[i], want) << i << " edge " << int(edge);
    }
  }
}

// The spray is one grey offset on all three channels, strongest away from edges (at most 17
// there, 17 x 0.35 at an edge), and changes from pixel to pixel.
TEST(Airbrush, SprayGrain) {
  for (uint8_t edge : {uint8_t{0}, uint8_t{255}}) {
    Inputs in = inputs(32, 32, edge);
    std::fill(in.source.begin(), in.source.end(), 128);
    in.softened = in.source;
    AirbrushParams a = plain(32, 32);
    a.spray = 1;
    a.saturation = 1.8f;
    const Bytes out = in.run(a);
    int largest = 0, changes = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i], out[i + 1]);
      ASSERT_EQ(out[i], out[i + 2]);
      largest = std::max(largest, std::abs(out[i] - 128));
      changes += i > 0 && out[i] != out[i - 4];
    }
    EXPECT_LE(largest, edge == 0 ? 17 : 6);
    EXPECT_GE(largest, edge == 0 ? 14 : 4);
    EXPECT_GT(changes, 600);
  }
}

// The cloud pattern modulates the glow between 0.5 and 1.5 over 24-pixel cells, smoothly,
// and changes with the seed.
TEST(Airbrush, CloudyGlow) {
  Inputs in = inputs(64, 48, 0);
  std::fill(in.source.begin(), in.source.end(), 0);
  in.softened = in.source;
  AirbrushParams a = plain(64, 48);
  a.glow = 1;
  a.glow_threshold = 0.2f;
  a.glow_cloud_noise = 1;
  const Bytes out = in.run(a);
  int low = 255, high = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    low = std::min<int>(low, out[i]);
    high = std::max<int>(high, out[i]);
    if ((i / 4) % 64 > 0) ASSERT_LE(std::abs(out[i] - out[i - 4]), 6) << i / 4;  // slope at most 1.5 x 81.6 / 24
  }
  EXPECT_GE(low, std::floor(255 * 0.32f * 0.5f));
  EXPECT_LE(high, std::ceil(255 * 0.32f * 1.5f));
  EXPECT_GT(high - low, 20);
  a.seed = 99;
  EXPECT_NE(in.run(a), out);
}

TEST(Airbrush, GlowBlurReduction) {
  struct Case {
    float g;
    uint32_t factor, next;
    float blend;
  };
  const Case cases[] = {{24.0f, 1, 2, 0.5f},
                        {23.4f, 1, 1, 0.0f},
                        {24.6f, 2, 2, 0.0f},
                        {30.0f, 2, 2, 0.0f},
                        {3.0f, 1, 1, 0.0f},
                        {100.0f, 5, 5, 0.0f},
                        // Radii no frame needs: the factor stays a number, at most 2^24.
                        {1e30f, 16777216, 16777216, 0.0f},
                        {-5.0f, 1, 1, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 1, 1, 0.0f}};
  for (const Case& c : cases) {
    const AirbrushGlowLod lod = airbrush_glow_lod(c.g);
    EXPECT_EQ(lod.factor, c.factor) << c.g;
    EXPECT_EQ(lod.next, c.next) << c.g;
    EXPECT_FLOAT_EQ(lod.blend, c.blend) << c.g;
  }
  // A flat field stays flat at every factor; a spot spreads and keeps its mass.
  const uint32_t w = 50, h = 30;
  const std::vector<float> flat(size_t{w} * h, 0.25f);
  for (uint32_t f : {1u, 2u, 3u, 7u}) {
    for (float v : blur_scalar_field_lod(flat, w, h, 20.0f, f)) ASSERT_NEAR(v, 0.25f, 1e-5f) << f;
  }
  std::vector<float> spot(size_t{w} * h, 0.0f);
  spot[15 * w + 25] = 1.0f;
  const std::vector<float> blurred = blur_scalar_field_lod(spot, w, h, 6.0f, 1);
  float mass = 0.0f;
  for (float v : blurred) mass += v;
  EXPECT_NEAR(mass, 1.0f, 1e-4f);
  EXPECT_LT(blurred[15 * w + 25], 0.1f);
  EXPECT_GT(blurred[15 * w + 27], 0.0f);
}

// A radius of 0 leaves nothing to soften: smoothing alone returns the source.
TEST(Airbrush, ZeroRadiusKeepsTheSource) {
  const Bytes frame = photo(16, 12);
  AirbrushParameters p;
  p.airbrushRadius = 0;
  p.airbrushSmoothness = 1;
  p.airbrushClarity = 0;
  p.airbrushGlow = 0;
  p.airbrushSpray = 0;
  p.airbrushEdgeHighlights = 0;
  p.airbrushSaturation = 1;
  EXPECT_EQ(*apply_airbrush(frame, 16, 12, p), frame);
  p.airbrushRadius = 3;
  p.airbrushRadiusUnit = "px";
  EXPECT_NE(*apply_airbrush(frame, 16, 12, p), frame);
}

TEST(Airbrush, TheFilterArmRunsTheAirbrush) {
  const Bytes frame = photo(24, 16);
  const auto value = quorvane::json::Value::parse(
      R"({"effectType":"airbrush","airbrushSpray":0.5,"airbrushSeed":4})");
  DispatchRequest req;
  req.effect_type = "filter";
  req.pixels = frame;
  req.width = 24;
  req.height = 16;
  req.parameters = &value;
  auto got = dispatch_effect(req, default_dispatch_services());
  ASSERT_TRUE(got) << got.error();
  AirbrushParameters p;
  p.airbrushSpray = 0.5f;
  p.airbrushSeed = 4;
  EXPECT_EQ(got->pixels, *apply_airbrush(frame, 24, 16, p));
  EXPECT_NE(got->pixels, frame);
  const auto bad = quorvane::json::Value::parse(R"({"effectType":"airbrush","airbrushGlow":"x"})");
  req.parameters = &bad;
  auto err = dispatch_effect(req, default_dispatch_services());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().rfind("Invalid airbrush parameters: ", 0), 0u) << err.error();
}

}  // namespace
