// The gradient map's table: stops by preset name, the option codes, and the sampled table
// (ordering, interpolation, colour spaces, loop modes, the black-to-white fallback).
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/dispatch/gradient_map_lut.h"

namespace quorvane::effects {
namespace {

ColorStop stop(float pos, std::string color, std::optional<std::string> interp = std::nullopt) {
  return ColorStop{pos, std::move(color), std::nullopt, std::move(interp)};
}

std::array<uint8_t, 4> rgba(int r, int g, int b, int a = 255) {
  return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
          static_cast<uint8_t>(a)};
}

void expect_near(const std::array<uint8_t, 4>& got, const std::array<uint8_t, 4>& want,
                 int tolerance = 1) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_LE(std::abs(got[c] - want[c]), tolerance) << "channel " << c;
  }
}

TEST(GradientMapLut, StopsFromPresetOrRecord) {
  GradientMapParameters p;
  p.stops = {stop(0, "#ff0000"), stop(1, "#0000ff")};
  p.preset = "custom";
  EXPECT_EQ(gradient_map_stops(p).size(), 2u);
  // A name no preset has falls back to the record's own stops.
  p.preset = "no-such-gradient";
  ASSERT_EQ(gradient_map_stops(p).size(), 2u);
  EXPECT_EQ(gradient_map_stops(p)[0].color, "#ff0000");
  EXPECT_FALSE(gradient_preset_stops("no-such-gradient").has_value());
}

TEST(GradientMapLut, OptionCodes) {
  struct Row {
    const char* space;
    const char* loop;
    uint32_t space_code;
    uint32_t loop_code;
  };
  for (const Row& r : {Row{"hsl", "repeat", 2, 1}, Row{"oklab", "mirror", 1, 2},
                       Row{"rgb", "none", 0, 0}, Row{"HSL", "Repeat", 0, 0}}) {
    GradientMapParameters p;
    p.colorSpace = r.space;
    p.loopMode = r.loop;
    p.cycles = 3;
    p.offset = 0.25f;
    const GradientLutOptions o = gradient_map_lut_options(p);
    EXPECT_EQ(o.color_space, r.space_code) << r.space;
    EXPECT_EQ(o.loop_mode, r.loop_code) << r.loop;
    EXPECT_EQ(o.cycles, 3.0f);
    EXPECT_EQ(o.offset, 0.25f);
  }
}

TEST(GradientMapLut, PlainRgbTableIsOrderedAndClamped) {
  // Given out of order and beyond 0..1: sorted by clamped position.
  const std::vector<ColorStop> stops = {stop(2.0f, "#0000ff"), stop(-1.0f, "#ff0000"),
                                        stop(0.5f, "#00ff0080")};
  const GradientLut lut = build_gradient_lut(stops, {});
  expect_near(lut.entries[0], rgba(255, 0, 0), 0);
  expect_near(lut.entries[255], rgba(0, 0, 255), 0);
  // Entry 64 is a quarter of the way: half way from red to the half-transparent green.
  expect_near(lut.entries[64], rgba(127, 128, 0, 191), 2);
}

TEST(GradientMapLut, InterpolationsAndAlphaOverride) {
  ColorStop a = stop(0, "#000000", "step");
  a.alpha = 0.5f;
  const std::vector<ColorStop> stepped = {a, stop(1, "#ffffff")};
  const GradientLut step = build_gradient_lut(stepped, {});
  expect_near(step.entries[200], rgba(0, 0, 0, 128), 0);  // holds until the next stop
  expect_near(step.entries[255], rgba(255, 255, 255), 0);

  const std::vector<ColorStop> eased = {stop(0, "#000000", "easeIn"), stop(1, "#ffffff")};
  const GradientLut ease = build_gradient_lut(eased, {});
  expect_near(ease.entries[128], rgba(64, 64, 64), 2);  // 0.5^2
}

TEST(GradientMapLut, ColourSpacesDifferInTheMiddle) {
  const std::vector<ColorStop> stops = {stop(0, "#ff0000"), stop(1, "#00ff00")};
  GradientLutOptions o;
  o.color_space = 0;
  const auto plain = build_gradient_lut(stops, o).entries[128];
  expect_near(plain, rgba(127, 128, 0), 1);
  o.color_space = 2;  // HSL: the hue passes through yellow at full lightness
  const auto hsl = build_gradient_lut(stops, o).entries[128];
  expect_near(hsl, rgba(255, 255, 0), 3);
  o.color_space = 1;  // Oklab: brighter than the plain mix, both channels lit
  const auto lab = build_gradient_lut(stops, o).entries[128];
  EXPECT_GT(lab[0], plain[0]);
  EXPECT_GT(lab[1], plain[1]);
  // The ends are the stops' colours in every space.
  expect_near(build_gradient_lut(stops, o).entries[0], rgba(255, 0, 0), 1);
  expect_near(build_gradient_lut(stops, o).entries[255], rgba(0, 255, 0), 1);
}

TEST(GradientMapLut, LoopModesAndCycles) {
  const std::vector<ColorStop> stops = {stop(0, "#000000"), stop(1, "#ffffff")};
  GradientLutOptions o;
  o.cycles = 2.0f;
  o.loop_mode = 0;  // clamp: the second half stays white
  EXPECT_EQ(build_gradient_lut(stops, o).entries[200][0], 255);
  o.loop_mode = 1;  // repeat: starts again from black, ends white
  const GradientLut rep = build_gradient_lut(stops, o);
  EXPECT_LT(rep.entries[140][0], 40);
  EXPECT_EQ(rep.entries[255][0], 255);
  o.loop_mode = 2;  // mirror: back down to black at the end
  const GradientLut mir = build_gradient_lut(stops, o);
  EXPECT_GT(mir.entries[128][0], 250);
  EXPECT_EQ(mir.entries[255][0], 0);
}

TEST(GradientMapLut, FewerThanTwoStopsGiveBlackToWhite) {
  GradientMapParameters p;
  p.preset = "custom";
  p.stops = {stop(0.3f, "#ff0000")};
  const GradientLut lut = gradient_map_lut(p);
  expect_near(lut.entries[0], rgba(0, 0, 0), 0);
  expect_near(lut.entries[255], rgba(255, 255, 255), 0);
  // The record's default colour space is Oklab.
  EXPECT_EQ(lut.options.color_space, 1u);
}

}  // namespace
}  // namespace quorvane::effects
