/*
 * Feeds JSON text to parse_pixel_art_parameters and checks either the resulting record or the
 * exact error text. One test serialises the defaults. The other hands a table of cases to the
 * shared runner, each holding the JSON, the expected error (empty for success) and, for successes,
 * a check on the record.
 */
#include "effects/pixel_art/pixel_art_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = PixelArtParameters;

TEST(PixelArtParameters, DefaultsOfEmptyForms) {
  // An unknown key is ignored and keys are case-sensitive, so "PixelSize": 9 leaves pixelSize at
  // 0.6, just as an empty object or an empty array does.
  for (const char* json : {"{}", "[]", R"({"PixelSize": 9})"}) {
    SCOPED_TRACE(json);
    auto r = parse_pixel_art_parameters(*qj::parse(json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        qj::to_text(*r),
        R"({"pixelSize":0.6,"pixelSizeUnit":"%","palette":"gameboy","stops":[],)"
        R"("paletteCount":8,"dither":false,"ditherPattern":"bayer4","pixelDitherStrength":1.0,)"
        R"("pixelGamma":1.0,"pixelDistanceMode":"rgb","pixelPaletteBandMode":"even",)"
        R"("paletteCycle":0.0})");
  }
}

TEST(PixelArtParameters, Table) {
  // Counts are rounded and clamped into uint32 instead of being refused: 12.5 gives 13, -1 gives 0
  // and 1e12 gives 4294967295. The array form is positional and holds at most 12 elements.
  std::vector<Case<R>> cases = {
      {R"({"dither": true, "ditherPattern": "bayer8"})", "",
       [](const R& r) {
         EXPECT_TRUE(r.dither);
         EXPECT_EQ(r.ditherPattern, "bayer8");
         EXPECT_EQ(r.pixelDitherStrength, 1.0f);
       }},
      {R"({"paletteCount": 12.5})", "", [](const R& r) { EXPECT_EQ(r.paletteCount, 13u); }},
      {R"({"paletteCount": -1})", "", [](const R& r) { EXPECT_EQ(r.paletteCount, 0u); }},
      {R"({"paletteCount": 1e12})", "", [](const R& r) { EXPECT_EQ(r.paletteCount, 4294967295u); }},
      {R"({"paletteCount": "16"})", "expected numeric value"},
      {R"({"dither": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"stops": null})", "invalid type: null, expected a sequence"},
      {R"({"stops": [3]})", "invalid type: integer `3`, expected struct ColorStop"},
      {R"({"stops": [{"color": "#fff"}]})", "missing field `position`"},
      {R"({"pixelSize": "2"})", "invalid type: string \"2\", expected f32"},
      {R"({"palette": null})", "invalid type: null, expected a string"},
      {R"({"palette": "pico8"})", "", [](const R& r) { EXPECT_EQ(r.palette, "pico8"); }},
      {R"([2, "px", "pico8"])", "",
       [](const R& r) {
         EXPECT_EQ(r.pixelSize, 2.0f);
         EXPECT_EQ(r.pixelSizeUnit, "px");
         EXPECT_EQ(r.palette, "pico8");
         // Three elements fill the first three fields, and a short array leaves the rest at their
         // defaults, here 8.
         EXPECT_EQ(r.paletteCount, 8u);
       }},
      {R"([0.6, "%", "gameboy", [], 8, 0])", "invalid type: integer `0`, expected a boolean"},
      {R"([0.6, "%", "gameboy", [], 8, false, "bayer4", 1, 1, "rgb", "even", 0, 1])",
       "invalid length 13, expected fewer elements in array"},
      {R"({"palette": 1, "dither": 2})", "invalid type: integer `2`, expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct PixelArtParameters"},
      {"true", "invalid type: boolean `true`, expected struct PixelArtParameters"},
  };
  run<R>(cases, parse_pixel_art_parameters);
}

}  // namespace
