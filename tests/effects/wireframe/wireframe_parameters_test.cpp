/*
 * Checks how WireframeParameters is read from JSON, with a table of inputs that must either give a
 * checked record or fail with an exact message. Objects set fields by name and arrays set them by
 * position, and what is left out keeps its default.
 */
#include "effects/wireframe/wireframe_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = WireframeParameters;

TEST(WireframeParameters, Table) {
  // The text fixes the field order as well as the values, and the array cases below rely on that
  // same order.
  const std::string defaults =
      R"({"threshold":0.15,"thickness":0.1,"thicknessUnit":"%","background":"solid",)"
      R"("bgColor":[0,0,0,255],"lineColor":[255,255,255,255],"antialias":true})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  using Colour = std::array<uint8_t, 4>;
  // Colours are strict: exactly four integers from 0 to 255. Too few and too many elements give
  // different messages, and 256, -1 and even 128.0 are refused. Float fields are looser and take
  // whole numbers, but a boolean does not take 0 for false.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"LineColor": [1, 2, 3, 4]})", "", is_default},
      {R"({"thickness": 2, "thicknessUnit": "px"})", "",
       [](const R& r) {
         EXPECT_EQ(r.thickness, 2.0f);
         EXPECT_EQ(r.thicknessUnit, "px");
         EXPECT_EQ(r.threshold, 0.15f);
       }},
      {R"({"lineColor": [255, 0, 0, 255]})", "",
       [](const R& r) {
         // The extra parentheses keep the commas inside the braces from splitting the macro's
         // arguments.
         EXPECT_EQ(r.lineColor, (Colour{255, 0, 0, 255}));
       }},
      {R"({"lineColor": [255, 0, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"lineColor": [255, 0, 0, 255, 0]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"bgColor": [256, 0, 0, 0]})", "invalid value: integer `256`, expected u8"},
      {R"({"bgColor": [0, -1, 0, 0]})", "invalid value: integer `-1`, expected u8"},
      {R"({"bgColor": [128.0, 0, 0, 0]})", "invalid type: floating point `128.0`, expected u8"},
      {R"({"bgColor": "#000000"})",
       "invalid type: string \"#000000\", expected an array of length 4"},
      {R"({"antialias": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"threshold": null})", "invalid type: null, expected f32"},
      {R"([0.3, 4, "px"])", "",
       [](const R& r) {
         // Three elements reach threshold, thickness and unit, so antialias stays true. In the
         // longer arrays "red" lands on bgColor in fifth place, and an eighth element has no field
         // to go to.
         EXPECT_EQ(r.threshold, 0.3f);
         EXPECT_EQ(r.thickness, 4.0f);
         EXPECT_EQ(r.thicknessUnit, "px");
         EXPECT_TRUE(r.antialias);
       }},
      {"[0.3, 4, 5]", "invalid type: integer `5`, expected a string"},
      {R"([0.3, 4, "px", "solid", "red"])",
       "invalid type: string \"red\", expected an array of length 4"},
      {R"([0.3, 4, "px", "solid", [0, 0, 0, 0], [0, 0, 0, 0], true, 1])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"threshold": 1, "background": 2})", "invalid type: integer `2`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct WireframeParameters"},
      {"true", "invalid type: boolean `true`, expected struct WireframeParameters"},
  };
  run<R>(cases, parse_wireframe_parameters);
}

}  // namespace
