/*
 * Checks how the layer style's settings are read from JSON, either as an object with named keys or
 * as an array in field order. A table row pairs an input with the error text it must give, empty
 * when the read must succeed, and may add a check on the record that comes back. Reading tests
 * types and lengths; ranges and style names are left to later code.
 */
#include "effects/layer_style/layer_style_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = LayerStyleParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_layer_style_parameters;

TEST(LayerStyleParameters, DefaultsOfEmptyObjectAndArray) {
  // `effectType` is a field of this record, so the helper's unknown-key object leaves it out.
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"effectType":"drop_shadow","color":"#000000","opacity":1.0,"offsetX":0.0,"offsetY":0.0,)"
      R"("spread":0.0,"spreadUnit":"%","blurRadius":0.8,"blurRadiusUnit":"%","strokeWidth":0.2,)"
      R"("strokeWidthUnit":"%","strokePosition":"outside","glowSpread":0.4,"glowSpreadUnit":"%"})");
}

TEST(LayerStyleParameters, Table) {
  // Array elements follow the order of the defaults text above: the third is `opacity`, an f64,
  // and the sixth is `spread`, an f32, so the two "x" rows name different types. With 14 fields,
  // one extra element gives length 15.
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"effectType": "stroke"})", "",
       [](const R& r) {
         R expected;
         expected.effectType = "stroke";
         // Comparing the whole record as text also shows that the fields not given kept their
         // defaults.
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"(["outer_glow", "#ffffff"])", "",
       [](const R& r) {
         R expected;
         expected.effectType = "outer_glow";
         expected.color = "#ffffff";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"(["drop_shadow", "#000", "x"])", "invalid type: string \"x\", expected f64"},
      {R"(["drop_shadow", "#000", 1, 0, 0, "x"])", "invalid type: string \"x\", expected f32"},
      {reader_forms::array_form_plus_one(R{}),
       "invalid length 15, expected fewer elements in array"},
      {R"({"offsetX": 1, "opacity": -0.5, "offsetY": 0.1})", "",
       [](const R& r) {
         EXPECT_EQ(r.offsetX, 1.0);
         EXPECT_EQ(r.opacity, -0.5);
         EXPECT_EQ(r.offsetY, 0.1);  // kept as a 64-bit float
       }},
      {R"({"effectType": "bevel", "strokePosition": "middle", "spreadUnit": ""})", "",
       [](const R& r) {
         // An unknown style passes the reader; the compositor and the GPU plan refuse "bevel"
         // later.
         EXPECT_EQ(r.effectType, "bevel");
         EXPECT_EQ(r.strokePosition, "middle");
         EXPECT_EQ(r.spreadUnit, "");
       }},
      {R"({"opacity": null})", "invalid type: null, expected f64"},
      {R"({"glowSpread": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"effectType": null})", "invalid type: null, expected a string"},
      {R"({"color": ["#000"]})", "invalid type: sequence, expected a string"},
      // "blurRadius" sorts before "opacity".
      {R"({"opacity": "x", "blurRadius": {}})", "invalid type: map, expected f32"},
      {"null", "invalid type: null, expected struct LayerStyleParameters"},
      {"7", "invalid type: integer `7`, expected struct LayerStyleParameters"},
  };
  reader_forms::run<R>(cases, borrowed, nullptr);
}

}  // namespace
