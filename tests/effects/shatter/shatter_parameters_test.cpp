/*
 * Pins the defaults, the accepted forms and the error texts of the two parameter records read from
 * JSON. Each record has one test that reads `{}` and compares field by field, and one table whose
 * rows hold a JSON text with either an expected error or a check of the record. The tables go to
 * `forms::run` together with the reader, and the key lookup is then checked against the record's
 * field count.
 */
#include "effects/shatter/shatter_parameters.h"

#include <gtest/gtest.h>

#include <array>

#include "support/record_forms.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using Rgba = std::array<uint8_t, 4>;

TEST(ShatterParameters, Defaults) {
  forms::expect_defaults<ShatterParameters>(parse_shatter_parameters);
  // An empty object must be a complete record: no field is required, and the dereference relies on
  // that.
  const auto s = *parse_shatter_parameters(*qj::parse("{}"));
  EXPECT_EQ(s.cellSize, 5.0f);
  EXPECT_EQ(s.cellSizeUnit, "%");
  EXPECT_EQ(s.displacement, 0.8f);
  EXPECT_EQ(s.displacementUnit, "%");
  EXPECT_EQ(s.rotationJitter, 6.0f);
  EXPECT_EQ(s.gap, 0.0f);
  EXPECT_EQ(s.gapUnit, "%");
  EXPECT_EQ(s.gapColor, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(s.bevelWidth, 0.0f);
  EXPECT_EQ(s.bevelWidthUnit, "%");
  EXPECT_EQ(s.bevelStrength, 0.0f);
  EXPECT_EQ(s.bevelColor, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(s.jitter, 1.0f);
  EXPECT_EQ(s.seed, 0u);
}

TEST(ShatterParameters, Cases) {
  using R = ShatterParameters;
  // An empty second entry means that the read must succeed. A seed is rounded and then held to the
  // range of uint32: 7.5 gives 8, -1 gives 0 and 1e12 gives 4294967295. Null is refused and does
  // not stand for the default. When several values are bad, the visiting order picks the error,
  // not the order in the text: `rotationJitter` is reported although `seed` is written before it.
  std::vector<Case<R>> cases = {
      {"5", "invalid type: integer `5`, expected struct ShatterParameters"},
      {R"({"seed":7.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 8u); }},
      {R"({"seed":-1})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed":1e12})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed":null})", "expected numeric value"},
      {R"({"gapColor":[0,0,0,255,0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"gapColor":[0,0,0,-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"gapColor":[0,0,0,1.0]})", "invalid type: floating point `1.0`, expected u8"},
      // Key order: `bevelColor` is visited first, `seed` last.
      {R"({"seed":"x","cellSize":"y","bevelColor":5})",
       "invalid type: integer `5`, expected an array of length 4"},
      {R"({"seed":"x","rotationJitter":"y"})", "invalid type: string \"y\", expected f32"},
      {R"([10,"px"])", "",
       [](const R& r) {
         // A short array fills the leading fields and leaves the rest at their defaults. Comparing
         // the written texts covers the remaining fields too, so a value landing in the wrong
         // place shows up.
         R expected;
         expected.cellSize = 10.0f;
         expected.cellSizeUnit = "px";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"([10,"px",0.8,"%",6,0,"%",[0,0,0,0],0,"%",0,[255,255,255,255],1,0])", "",
       [](const R& r) {
         // This array holds 14 elements, one per field. The next row adds one more and must fail
         // with length 15.
         EXPECT_EQ(r.cellSize, 10.0f);
         EXPECT_EQ(r.cellSizeUnit, "px");
       }},
      {R"([10,"px",0.8,"%",6,0,"%",[0,0,0,0],0,"%",0,[255,255,255,255],1,0,0])",
       "invalid length 15, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_shatter_parameters);
  forms::expect_key_map<R>(shatter_parameters_field_for_key, shatter_field_count);
}

TEST(CellsDisplacementParameters, Defaults) {
  forms::expect_defaults<CellsDisplacementParameters>(parse_cells_displacement_parameters);
  const auto c = *parse_cells_displacement_parameters(*qj::parse("{}"));
  EXPECT_EQ(c.cellSize, 3.0f);
  EXPECT_EQ(c.cellSizeUnit, "%");
  EXPECT_EQ(c.displacement, 1.2f);
  EXPECT_EQ(c.displacementUnit, "%");
  // `mode` is plain text to the reader: the table below keeps `RADIAL_OUT` and `radial_out`
  // exactly as written, with no check against known names.
  EXPECT_EQ(c.mode, "random");
  EXPECT_EQ(c.softWidth, 0.0f);
  EXPECT_EQ(c.softWidthUnit, "%");
  EXPECT_EQ(c.jitter, 1.0f);
  EXPECT_EQ(c.seed, 0u);
}

TEST(CellsDisplacementParameters, Cases) {
  using R = CellsDisplacementParameters;
  // Two values differ from the defaults, one of them in the last field, so an array read that
  // dropped its tail would not match. The record has nine fields, hence length 10 in the error for
  // the array with one element too many.
  R full;
  full.mode = "radialIn";
  full.seed = 3;
  std::vector<Case<R>> cases = {
      {"[]", "", [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"("cells")", "invalid type: string \"cells\", expected struct CellsDisplacementParameters"},
      {R"({"mode":"RADIAL_OUT"})", "", [](const R& r) { EXPECT_EQ(r.mode, "RADIAL_OUT"); }},
      {R"({"mode":"radial_out"})", "", [](const R& r) { EXPECT_EQ(r.mode, "radial_out"); }},
      {R"({"seed":"1"})", "expected numeric value"},
      {R"([3,"%",1.2,"%",7])", "invalid type: integer `7`, expected a string"},
      {forms::array_form(full), "",
       [full](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {forms::array_form_plus_one(full), "invalid length 10, expected fewer elements in array"},
  };
  forms::run<R>(cases, parse_cells_displacement_parameters);
  forms::expect_key_map<R>(cells_displacement_parameters_field_for_key,
                           cells_displacement_field_count);
}

}  // namespace
