/*
 * Runs a table of JSON inputs through the matte parser and checks either the record or the exact
 * error text. Objects and arrays are both accepted, and missing fields keep their defaults. Types
 * are enforced, but strings and ranges are not judged here, so a threshold of 3 or a source of
 * "purple" gets through.
 */
#include "effects/matte/matte_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

TEST(MatteParameters, Table) {
  using R = MatteParameters;
  // The text also fixes the order of the twelve fields, which is the order the array form follows.
  // Unknown keys such as "hue" are ignored, while a thirteenth array element is an error.
  const std::string defaults =
      R"({"effectType":"luma_key","source":"luminance","keyTarget":"shadows","threshold":0.1,)"
      R"("keyColor":"#00ff00","distanceMode":"rgb","tolerance":0.25,"invert":false,"softness":0.0,)"
      R"("feather":0.0,"featherUnit":"%","strength":1.0})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"hue": 1})", "", is_default},
      {R"(["color_key", "luminance", "shadows", 0.2])", "",
       [](const R& r) {
         EXPECT_EQ(r.effectType, "color_key");
         EXPECT_EQ(r.threshold, 0.2f);
         EXPECT_EQ(r.keyColor, "#00ff00");
         EXPECT_EQ(r.strength, 1.0f);
       }},
      {R"(["a","b","c",1,"d","e",1,false,0,0,"%",1,1])",
       "invalid length 13, expected fewer elements in array"},
      {R"({"threshold": 3})", "", [](const R& r) { EXPECT_EQ(r.threshold, 3.0f); }},
      {R"({"threshold": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"invert": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"keyColor": null})", "invalid type: null, expected a string"},
      {R"({"source": "purple"})", "", [](const R& r) { EXPECT_EQ(r.source, "purple"); }},
      {R"({"effectType": "Color_Key"})", "",
       [](const R& r) { EXPECT_EQ(r.effectType, "Color_Key"); }},
      {R"({"keyColor": "##00ff00", "featherUnit": "px", "feather": -2})", "",
       [](const R& r) {
         // The doubled hash and the negative feather are stored untouched. They are dealt with
         // later, when the parameters are resolved for a frame.
         EXPECT_EQ(r.keyColor, "##00ff00");
         EXPECT_EQ(r.featherUnit, "px");
         EXPECT_EQ(r.feather, -2.0f);
       }},
      {"null", "invalid type: null, expected struct MatteParameters"},
      {"7", "invalid type: integer `7`, expected struct MatteParameters"},
  };
  run<R>(cases, parse_matte_parameters);
}

}  // namespace
