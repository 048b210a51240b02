// The gradient map's table from its record: the stops a record names, its option codes, and
// the sampled table (ordering, interpolation, colour spaces, loop modes).
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_map/gradient_map.h"

namespace quorvane::effects {
namespace {

using gradient::GradientLut;
using gradient::GradientLutParams;

ColorStop stop(float pos, std::string color, std::optional<std::string> interp = std::nullopt) {
  return ColorStop{pos, std::move(color), std::nullopt, std::move(interp)};
}

GradientLut table_of(const std::vector<ColorStop>& stops, const GradientLutParams& params = {}) {
  return gradient::build_gradient_lut(gradient::resolve_color_stops(stops), params);
}

void expect_near(const GradientLut& lut, size_t n, std::array<int, 4> want, int tolerance) {
  const auto got = gradient::lut_entry(lut, n);
  for (int c = 0; c < 4; ++c) EXPECT_LE(std::abs(got[c] - want[c]), tolerance) << "entry " << n << " channel " << c;
}

TEST(GradientMapTable, StopsFromPresetOrRecord) {
  GradientMapParameters p;
  p.stops = {stop(0, "#ff0000"), stop(1, "#0000ff")};
  p.preset = "custom";
  EXPECT_EQ(gradient::gradient_map_stops(p).size(), 2u);
  // A name no preset has falls back to the record's own stops.
  p.preset = "no-such-gradient";
  const auto own = gradient::gradient_map_stops(p);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].red, 1.0f);
  p.preset = "viridis";
  EXPECT_EQ(gradient::gradient_map_stops(p).size(), 9u);
}

TEST(GradientMapTable, OptionCodes) {
  struct Row {
    const char* space;
    const char* loop;
    uint8_t space_code;
    uint8_t loop_code;
  };
  for (const Row& r : {Row{"hsl", "repeat", gradient::kSpaceHsl, gradient::kLoopRepeat},
                       Row{"oklab", "mirror", gradient::kSpaceOklab, gradient::kLoopMirror},
                       Row{"rgb", "none", gradient::kSpaceRgb, gradient::kLoopNone},
                       Row{"HSL", "Repeat", gradient::kSpaceRgb, gradient::kLoopNone}}) {
    GradientMapParameters p;
    p.colorSpace = r.space;
    p.loopMode = r.loop;
    p.cycles = 3;
    p.offset = 0.25f;
    const GradientLutParams o = gradient::gradient_lut_params(p);
    EXPECT_EQ(o.color_space, r.space_code) << r.space;
    EXPECT_EQ(o.loop_mode, r.loop_code) << r.loop;
    EXPECT_EQ(o.cycles, 3.0f);
    EXPECT_EQ(o.offset, 0.25f);
  }
}

TEST(GradientMapTable, OrderedClampedAndInterpolated) {
  // Given out of order and beyond 0..1: sorted by clamped position.
  const auto plain = table_of({stop(2.0f, "#0000ff"), stop(-1.0f, "#ff0000"), stop(0.5f, "#00ff0080")});
  expect_near(plain, 0, {255, 0, 0, 255}, 0);
  expect_near(plain, 255, {0, 0, 255, 255}, 0);
  // A quarter of the way: half way from red to the half-transparent green.
  expect_near(plain, 64, {127, 128, 0, 191}, 2);

  ColorStop held = stop(0, "#000000", "step");
  held.alpha = 0.5f;
  const auto step = table_of({held, stop(1, "#ffffff")});
  expect_near(step, 200, {0, 0, 0, 128}, 0);  // holds until the next stop
  expect_near(step, 255, {255, 255, 255, 255}, 0);
}

TEST(GradientMapTable, ColourSpacesDifferInTheMiddle) {
  const std::vector<ColorStop> stops = {stop(0, "#ff0000"), stop(1, "#00ff00")};
  GradientLutParams o;
  const auto plain = gradient::lut_entry(table_of(stops, o), 128);
  EXPECT_LE(std::abs(plain[0] - 127), 1);
  EXPECT_LE(std::abs(plain[1] - 128), 1);
  o.color_space = gradient::kSpaceHsl;  // the hue passes through yellow at full lightness
  expect_near(table_of(stops, o), 128, {255, 255, 0, 255}, 3);
  o.color_space = gradient::kSpaceOklab;  // brighter than the plain mix, both channels lit
  const auto lab_table = table_of(stops, o);
  const auto lab = gradient::lut_entry(lab_table, 128);
  EXPECT_GT(lab[0], plain[0]);
  EXPECT_GT(lab[1], plain[1]);
  expect_near(lab_table, 0, {255, 0, 0, 255}, 1);
  expect_near(lab_table, 255, {0, 255, 0, 255}, 1);
}

TEST(GradientMapTable, LoopModesAndCycles) {
  const std::vector<ColorStop> stops = {stop(0, "#000000"), stop(1, "#ffffff")};
  GradientLutParams o;
  o.cycles = 2.0f;
  o.loop_mode = gradient::kLoopNone;  // no loop: the cycles are not used, the plain ramp
  EXPECT_EQ(table_of(stops, o), table_of(stops));
  o.loop_mode = gradient::kLoopRepeat;  // starts again from black
  EXPECT_LT(gradient::lut_entry(table_of(stops, o), 140)[0], 40);
  o.loop_mode = gradient::kLoopMirror;  // back down towards black at the end
  const auto mirror = table_of(stops, o);
  EXPECT_GT(gradient::lut_entry(mirror, 128)[0], 250);
  EXPECT_LT(gradient::lut_entry(mirror, 255)[0], 5);
}

}  // namespace
}  // namespace quorvane::effects
