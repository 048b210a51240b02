/*
 * Covers the path from named presets or colour stops to a 256-entry RGBA table, and from that
 * table to recoloured pixels. Stops are first resolved (clamped, sorted, colours parsed), then
 * build_gradient_lut samples them under the smoothing, cycle, offset, colour space and loop
 * settings. Built tables are kept in a cache shared by the tests of the process, so the cache test
 * uses keys that the others here do not. The last test applies whole records to pixels and checks
 * the error texts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_map/gradient_map.h"
#include "effects/gradient_presets/gradient_presets.h"

namespace quorvane::effects {
namespace {

using gradient::GradientLut;
using gradient::GradientLutParams;
using gradient::GradientStop;

std::array<uint8_t, 4> entry(const GradientLut& lut, size_t n) {
  return gradient::lut_entry(lut, n);
}

// Takes the interpolation code before alpha, the reverse of the order in GradientStop, because the
// tests set the code more often than the alpha.
GradientStop stop(float pos, float r, float g, float b, uint8_t interp = 0, float a = 1.0f) {
  return {pos, r, g, b, a, interp};
}

TEST(GradientPresets, TableAndLookups) {
  const auto names = gradient::gradient_preset_names();
  EXPECT_EQ(names.size(), 99u);
  for (auto n : names) {
    const auto s = gradient::gradient_preset_stops(n);
    ASSERT_TRUE(s && s->size() >= 2) << n;
    // Neighbouring stops may share a position, which makes a hard edge; they may not go backwards.
    for (size_t i = 1; i < s->size(); ++i) EXPECT_LE((*s)[i - 1].position, (*s)[i].position) << n;
  }
  // Preset names are case-sensitive, and an unknown or empty name gives no value rather than a
  // default gradient.
  EXPECT_FALSE(gradient::gradient_preset_stops("Viridis"));
  EXPECT_FALSE(gradient::gradient_preset_stops(""));
  const auto viridis = gradient::gradient_preset_stops("viridis").value();
  ASSERT_EQ(viridis.size(), 9u);
  // The nine stops are evenly spaced, so the fourth sits at 3 / 8 = 0.375.
  EXPECT_EQ(viridis[3].position, 0.375f);
  EXPECT_EQ(viridis[8].red, 0.993248f);
  const auto duo = gradient::gradient_preset_stops("duotone").value();
  const auto mono = gradient::gradient_preset_stops("frequencyMono").value();
  ASSERT_EQ(duo.size(), mono.size());
  EXPECT_EQ(duo[1].red, 1.0f);
  const auto sepia = gradient::gradient_preset_stops("sepia").value();
  EXPECT_EQ(sepia[1].red, 0x70 / 255.0f);
  EXPECT_EQ(gradient::gradient_preset_stops("quorvane").value()[4].green, 0.776f);
}

TEST(GradientStops, ResolveSortsStablyAndClamps) {
  // Positions are clamped before sorting: -1 becomes 0 and comes first. The three stops at 0.5
  // differ in colour and interpolation, so any reordering among them shows.
  const std::vector<ColorStop> in = {
      {0.5f, "#ff0000", {}, std::string("step")}, {-1.0f, "#00ff0080", {}, {}},
      {0.5f, "#0000ff", 2.0f, std::string("ease_out")}, {0.5f, "zzz", {}, std::string("bogus")}};
  const auto out = gradient::resolve_color_stops(in);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].position, 0.0f);
  // With no alpha field, the last two hex digits of the colour count: 0x80 is 128 / 255.
  EXPECT_NEAR(out[0].alpha, 128 / 255.0f, 1e-6);
  EXPECT_EQ(out[1].red, 1.0f);  // the three stops at 0.5 keep their order
  EXPECT_EQ(out[1].interpolation, gradient::kInterpStep);
  EXPECT_EQ(out[2].blue, 1.0f);
  // The alpha field of 2 is clamped to 1.
  EXPECT_EQ(out[2].alpha, 1.0f);
  EXPECT_EQ(out[2].interpolation, gradient::kInterpEaseOut);
  EXPECT_EQ(out[3].red, 0.0f);  // unreadable colour: opaque black
  // An unknown interpolation name falls back to the smoothing kind, not to an error.
  EXPECT_EQ(out[3].interpolation, gradient::kInterpSmoothing);
  const auto bands = gradient::preset_color_stops("gameboy").value();
  ASSERT_EQ(bands.size(), 4u);
  EXPECT_EQ(bands[3].position, 0.75f);
  EXPECT_EQ(bands[0].interpolation, gradient::kInterpStep);
  // This lookup covers fewer presets than gradient_preset_stops, which does know viridis.
  EXPECT_FALSE(gradient::preset_color_stops("viridis"));
}

TEST(GradientLut, SegmentsEasingAndLoops) {
  const std::vector<GradientStop> one = {stop(0.3f, 0.2f, 0.4f, 0.6f, 0, 0.5f)};
  const GradientLut flat = gradient::build_gradient_lut(one, {});
  // A single stop fills the whole table, whatever its position. Channels are rounded to bytes: 0.2
  // * 255 = 51, and alpha 0.5 * 255 = 127.5 becomes 128.
  for (size_t n : {0u, 128u, 255u}) EXPECT_EQ(entry(flat, n), (std::array<uint8_t, 4>{51, 102, 153, 128}));

  const std::vector<GradientStop> bw = {stop(0, 0, 0, 0), stop(1, 1, 1, 1)};
  EXPECT_EQ(entry(gradient::build_gradient_lut(bw, {}), 128)[0], 128);
  EXPECT_EQ(gradient::build_gradient_lut({}, {}), gradient::build_gradient_lut(bw, {}));  // nothing: black to white
  GradientLutParams hard;
  hard.smoothing = 0.0f;
  const GradientLut sw = gradient::build_gradient_lut(bw, hard);
  // Entry n stands for position n / 255. With no smoothing the colour jumps at the middle of the
  // segment, between 127 / 255 = 0.498 and 128 / 255 = 0.502.
  EXPECT_EQ(entry(sw, 127)[0], 0);
  EXPECT_EQ(entry(sw, 128)[0], 255);
  GradientLutParams half;
  half.smoothing = 0.5f;
  const GradientLut band = gradient::build_gradient_lut(bw, half);
  // Smoothing of 0.5 confines the blend to the middle half, 0.25 to 0.75. Entry 63 lies at 0.247
  // and entry 192 at 0.753, both just outside it.
  EXPECT_EQ(entry(band, 63)[0], 0);
  EXPECT_EQ(entry(band, 192)[0], 255);

  const std::vector<GradientStop> step = {stop(0, 0, 0, 0, gradient::kInterpStep), stop(1, 1, 1, 1)};
  const GradientLut st = gradient::build_gradient_lut(step, {});
  // A step stop holds its colour up to the next stop, so white appears only at the last entry,
  // whose position is exactly 1.
  EXPECT_EQ(entry(st, 254)[0], 0);
  EXPECT_EQ(entry(st, 255)[0], 255);

  // Two stops at 0.5 make a hard edge even at full smoothing, as no blend can happen across a
  // segment of zero width.
  const std::vector<GradientStop> edge = {stop(0, 0, 0, 0), stop(0.5f, 0, 0, 0), stop(0.5f, 1, 1, 1),
                                          stop(1, 1, 1, 1)};
  const GradientLut e = gradient::build_gradient_lut(edge, {});
  EXPECT_EQ(entry(e, 127)[0], 0);
  EXPECT_EQ(entry(e, 128)[0], 255);

  const GradientLut plain = gradient::build_gradient_lut(bw, {});
  // Cycle counts of 0 and -3 both act as one cycle, so the mirrored table equals the plain one.
  GradientLutParams mirror{1.0f, 0.0f, 0.0f, gradient::kSpaceRgb, gradient::kLoopMirror};
  GradientLutParams repeat{1.0f, -3.0f, 0.0f, gradient::kSpaceRgb, gradient::kLoopRepeat};
  const GradientLut m = gradient::build_gradient_lut(bw, mirror);
  const GradientLut r = gradient::build_gradient_lut(bw, repeat);
  EXPECT_EQ(m, plain);
  EXPECT_TRUE(std::equal(r.begin(), r.begin() + 255, plain.begin()));
  // Repeating wraps position 1 back to 0, so the last entry is black where the plain ramp ends in
  // white.
  EXPECT_EQ(entry(r, 255)[0], 0);
  GradientLutParams shifted{1.0f, 1.0f, 0.5f, gradient::kSpaceRgb, gradient::kLoopNone};
  // Without a loop the shifted position is clamped: 128 / 255 + 0.5 is just over 1 and gives the
  // end colour.
  EXPECT_EQ(entry(gradient::build_gradient_lut(bw, shifted), 128)[0], 255);
}

// An offset beyond the f32 range (1e39 reads as an infinity) shifts a repeating or mirrored
// gradient by nothing; without a loop it runs off the end of the gradient as a large one does.
TEST(GradientLut, InfiniteOffsetsShiftALoopByNothing) {
  const std::vector<GradientStop> bw = {stop(0, 0, 0, 0), stop(1, 1, 0.5f, 0.25f)};
  const float inf = std::numeric_limits<float>::infinity();
  for (uint8_t loop : {gradient::kLoopRepeat, gradient::kLoopMirror}) {
    const GradientLut at_zero =
        gradient::build_gradient_lut(bw, {1.0f, 2.0f, 0.0f, gradient::kSpaceRgb, loop});
    for (float offset : {inf, -inf}) {
      EXPECT_EQ(gradient::build_gradient_lut(bw, {1.0f, 2.0f, offset, gradient::kSpaceRgb, loop}),
                at_zero)
          << "loop " << int{loop} << " offset " << offset;
    }
  }
  const GradientLut past_end =
      gradient::build_gradient_lut(bw, {1.0f, 1.0f, inf, gradient::kSpaceRgb, gradient::kLoopNone});
  // All positions land past the last stop, so the first and last entries are both its colour.
  EXPECT_EQ(entry(past_end, 0), entry(past_end, 255));
  EXPECT_EQ(entry(past_end, 0)[0], 255);
}

TEST(GradientLut, CacheEvictsByInsertionAge) {
  // Offsets from 1000 upwards give keys that no other test here builds. Whole steps of 1 are exact
  // in a float at this size, so the 65 keys stay distinct.
  const auto params_n = [](int n) { return GradientLutParams{1.0f, 1.0f, 1000.0f + n, 0, 0}; };
  const std::vector<GradientStop> bw = {stop(0, 0, 0, 0), stop(1, 1, 1, 1)};
  // The cache holds 64 tables. These builds push out whatever earlier tests left, which makes the
  // result independent of test order.
  for (int n = 0; n < 64; ++n) (void)gradient::build_gradient_lut(bw, params_n(n));
  EXPECT_TRUE(gradient::gradient_lut_cached(bw, params_n(0)));
  (void)gradient::build_gradient_lut(bw, params_n(0));  // a hit does not renew the entry
  (void)gradient::build_gradient_lut(bw, params_n(64));
  // The 65th key removes exactly one table, the earliest inserted. Key 0 goes although it was just
  // hit, and key 1 stays.
  EXPECT_FALSE(gradient::gradient_lut_cached(bw, params_n(0)));
  EXPECT_TRUE(gradient::gradient_lut_cached(bw, params_n(1)));
  EXPECT_TRUE(gradient::gradient_lut_cached(bw, params_n(64)));
}

TEST(GradientLut, HslTakesTheShortWayAndOklabStaysInRange) {
  const std::vector<GradientStop> rb = {stop(0, 1, 0, 0), stop(1, 0, 0, 1)};
  const auto mid = gradient::sample_gradient(rb, 0.5f, 1.0f, gradient::kSpaceHsl);
  // Red is at hue 0 and blue at 240. The short way runs backwards through 300, so the middle is
  // magenta; the long way would pass through 120, green.
  EXPECT_NEAR(mid[0], 1.0f, 1e-5);  // magenta, not green
  EXPECT_NEAR(mid[1], 0.0f, 1e-5);
  EXPECT_NEAR(mid[2], 1.0f, 1e-5);
  // The second stop is green. Grey has no hue of its own and counts as 0, so a quarter of the way
  // lies at hue 30, where red exceeds blue. If grey took over green's hue of 120, the two would be
  // equal.
  const std::vector<GradientStop> grey_red = {stop(0, 0.5f, 0.5f, 0.5f), stop(1, 0, 1, 0)};
  const auto start = gradient::sample_gradient(grey_red, 0.25f, 1.0f, gradient::kSpaceHsl);
  EXPECT_GT(start[0], start[2]);  // the grey's hue path starts at red
  const auto ok = gradient::sample_gradient(rb, 0.5f, 1.0f, gradient::kSpaceOklab);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(ok[c] >= 0.0f && ok[c] <= 1.0f);
  const auto lab = gradient::srgb_to_oklab(1, 1, 1);
  EXPECT_NEAR(lab[0], 1.0f, 1e-4);
}

TEST(GradientMap, RuleAndErrors) {
  GradientMapParameters p;
  p.preset = "custom";
  // The red stop is fully transparent and the blue one opaque, which separates the two alpha
  // modes.
  p.stops = {{0.0f, "#ff0000", 0.0f, {}}, {1.0f, "#0000ff", {}, {}}};
  // Black, white and mid grey. The grey has another alpha so that a mixed-up pixel shows.
  const std::vector<uint8_t> px = {0, 0, 0, 200, 255, 255, 255, 200, 128, 128, 128, 100};
  p.strength = 0.0f;
  p.alphaMode = "cutout";
  EXPECT_EQ(apply_gradient_map(px, 3, 1, p).value(), px);
  p.strength = 5.0f;  // acts as 1
  const auto cut = apply_gradient_map(px, 3, 1, p).value();
  // Cutout multiplies the pixel's alpha by that of the gradient: black takes the clear red stop
  // and drops to 200 * 0 = 0, while white takes blue and keeps 200.
  EXPECT_EQ(std::vector<uint8_t>(cut.begin(), cut.begin() + 8), (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 255, 200}));
  p.strength = 0.5f;
  // At half strength only half of the cut applies: 200 * (1 - 0.5) = 100.
  EXPECT_EQ(apply_gradient_map(px, 3, 1, p).value()[3], 100);  // half the coverage where the stop is clear
  p.alphaMode = "opacity";
  p.strength = 1.0f;
  const auto op = apply_gradient_map(px, 3, 1, p).value();
  // Opacity uses the gradient's alpha as the mixing weight and leaves the pixel's alpha alone, so
  // black under the clear stop stays black at 200.
  EXPECT_EQ(std::vector<uint8_t>(op.begin(), op.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 200, 0, 0, 255, 200}));
  EXPECT_EQ(op[11], 100);
  p.preset = "duotone";
  p.colorSpace = "rgb";  // the record defaults to OKLab blending
  const auto ramp = apply_gradient_map(px, 3, 1, p).value();
  EXPECT_EQ(ramp[8], 128);
  // Five bytes also fail to match 1x1, so this pins that the multiple of 4 is checked before the
  // size.
  EXPECT_EQ(apply_gradient_map(std::vector<uint8_t>(5), 1, 1, p).error(),
            "Gradient Map: buffer length 5 is not a multiple of 4");
  EXPECT_EQ(apply_gradient_map(std::vector<uint8_t>(4), 2, 1, p).error(),
            "Gradient Map: buffer length 4 does not match 2x1 RGBA (8 bytes)");
  // An empty frame is a success with an empty result, not a size error.
  EXPECT_EQ(apply_gradient_map({}, 0, 0, p).value(), std::vector<uint8_t>());
}

}  // namespace
}  // namespace quorvane::effects
