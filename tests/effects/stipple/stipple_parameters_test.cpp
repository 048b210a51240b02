/*
 * Checks how parse_stipple_parameters builds a StippleParameters record from a parsed JSON value,
 * given as an object or as a positional array. The defaults test compares the whole serialised
 * record, and the table pairs inputs with an error text or a check on the result. Names and
 * numbers are stored without judging whether they are usable.
 */
#include "effects/stipple/stipple_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = StippleParameters;

TEST(StippleParameters, DefaultsOfEmptyForms) {
  // An object whose keys are all unknown must equal an empty one. "Density" differs in case from
  // the real key, and the null under "unknown" is not looked at.
  for (const char* json : {"{}", "[]", R"({"Density": 3, "unknown": null})"}) {
    SCOPED_TRACE(json);
    auto r = parse_stipple_parameters(*qj::parse(json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        qj::to_text(*r),
        R"({"distribution":"blue_noise","spacing":1.2,"spacingUnit":"%","jitter":0.72,)"
        R"("dotScale":1.1,"dotShape":"circle","dotRotation":0.0,"dotRandomRotation":0.0,)"
        R"("sizeVariance":0.34,"density":0.9,"minDotScale":0.08,"edgeEmphasis":0.35,)"
        R"("dotRoughness":0.18,"paperGrain":0.08,"gamma":1.0,"seed":0,"printColorMode":"mono",)"
        R"("printInkColor":"#101010","printPaperColor":"#ffffff"})");
  }
}

TEST(StippleParameters, Table) {
  // The array with 20 elements is one longer than the record's 19 fields. Where both gamma and
  // density are wrong, density is reported although gamma comes first in the text.
  std::vector<Case<R>> cases = {
      {R"(["grid", 12])", "",
       [](const R& r) {
         EXPECT_EQ(r.distribution, "grid");
         EXPECT_EQ(r.spacing, 12.0f);
         // jitter is the fourth field, beyond the two elements given, so it keeps its default.
         EXPECT_EQ(r.jitter, 0.72f);
       }},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["a",1,"%",1,1,"c",0,0,0,0,0,0,0,0,1,0,"mono","#1","#2",1])",
       "invalid length 20, expected fewer elements in array"},
      {R"({"seed": 3.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 4u); }},
      {R"({"seed": 2.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 3u); }},
      {R"({"seed": -2})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 1e12})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed": "12"})", "expected numeric value"},
      {R"({"jitter": null})", "invalid type: null, expected f32"},
      {R"({"spacing": 3, "dotRotation": -45})", "",
       [](const R& r) {
         EXPECT_EQ(r.spacing, 3.0f);
         EXPECT_EQ(r.dotRotation, -45.0f);
       }},
      {R"({"dotShape": "hexagon", "distribution": ""})", "",
       [](const R& r) {
         EXPECT_EQ(r.dotShape, "hexagon");
         EXPECT_EQ(r.distribution, "");
       }},
      {R"({"gamma": "a", "density": "b"})", "invalid type: string \"b\", expected f32"},
      {R"({"printInkColor": 5})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct StippleParameters"},
  };
  run<R>(cases, parse_stipple_parameters);
}

}  // namespace
