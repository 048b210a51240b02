/*
 * JSON texts are parsed into VignetteParameters through the shared table runner, with either an
 * error text or a check on the record for each. The parser checks types and lengths but leaves
 * numeric ranges open, so out-of-range amounts pass through unchanged.
 */
#include "effects/vignette/vignette_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = VignetteParameters;

TEST(VignetteParameters, Table) {
  // Comparing the record's JSON text covers all nine fields in one step, including their order and
  // number format. A new field or a changed default has to be entered here.
  const std::string defaults =
      R"({"amount":0.6,"radius":50.0,"radiusUnit":"%","softness":0.7,"vignetteShape":"circle",)"
      R"("colour":[0,0,0,255],"centerX":0.5,"centerY":0.5,"aspectBias":0.0})";
  // The lambda refers to the local text above, which must outlive the run at the end of the test.
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  using Colour = std::array<uint8_t, 4>;
  // The key "color" is unknown and ignored, so its entry expects plain defaults. In the entry with
  // two bad fields, the null of amount is reported although softness stands first in the text.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"color": [1, 2, 3, 4]})", "", is_default},
      {"[0.8, 25]", "",
       [](const R& r) {
         // Two array elements set amount and radius by position, and radiusUnit keeps its default
         // of "%".
         EXPECT_EQ(r.amount, 0.8f);
         EXPECT_EQ(r.radius, 25.0f);
         EXPECT_EQ(r.radiusUnit, "%");
       }},
      {R"({"colour": [255, 128, 0, 255]})", "",
       [](const R& r) {
         EXPECT_EQ(r.colour, (Colour{255, 128, 0, 255}));
       }},
      {R"({"colour": [255, 0, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"colour": [255, 0, 0, 255, 0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"colour": [256, 0, 0, 255]})", "invalid value: integer `256`, expected u8"},
      {R"({"colour": [-1, 0, 0, 255]})", "invalid value: integer `-1`, expected u8"},
      {R"({"colour": [255, 0, 0, 1.0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"colour": [255, 0, "0", 1]})", "invalid type: string \"0\", expected u8"},
      {R"({"colour": "#000000"})",
       "invalid type: string \"#000000\", expected an array of length 4"},
      {R"({"colour": null})", "invalid type: null, expected an array of length 4"},
      {R"({"radius": null})", "invalid type: null, expected f32"},
      {R"({"radius": 30, "radiusUnit": "px", "vignetteShape": "square"})", "",
       [](const R& r) {
         EXPECT_EQ(r.radius, 30.0f);
         EXPECT_EQ(r.radiusUnit, "px");
         EXPECT_EQ(r.vignetteShape, "square");
       }},
      {R"({"amount": 1.5, "aspectBias": -3})", "",
       [](const R& r) {
         // Both values lie beyond what the effect can use, and they are kept as given.
         EXPECT_EQ(r.amount, 1.5f);
         EXPECT_EQ(r.aspectBias, -3.0f);
       }},
      {R"({"softness": "x", "amount": null})", "invalid type: null, expected f32"},
      {R"([0.6, 50, "%", 0.7, "circle", [0, 0, 0, 255], 0.5, 0.5, 0, 1])",
       "invalid length 10, expected fewer elements in array"},
      {R"([0.6, 50, "%", 0.7, "circle", [1, 2, 3, 4]])", "",
       [](const R& r) {
         // The colour is the sixth position, so an array that stops there leaves the centre and
         // the aspect at their defaults.
         EXPECT_EQ(r.colour, (Colour{1, 2, 3, 4}));
       }},
      {"0.5", "invalid type: floating point `0.5`, expected struct VignetteParameters"},
  };
  run<R>(cases, parse_vignette_parameters);
}

}  // namespace
