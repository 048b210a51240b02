/*
 * Checks how JSON turns into RefractionParameters, with a table that pairs texts with an expected
 * error or a check on the parsed record. Arrays fill fields by position and objects by key, and
 * whatever is missing keeps its default.
 */
#include "effects/refraction/refraction_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = RefractionParameters;

TEST(RefractionParameters, Table) {
  auto is_default = [](const R& r) {
    EXPECT_EQ(qj::to_text(r),
              R"({"lineSpacing":11.0,"lineSpacingUnit":"%","refractionStrength":0.42,)"
              R"("lineDirection":0.0,"lineOffset":0.0,"scanDirection":0.0})");
  };
  // An unknown key such as "effectType" is skipped. Known keys are checked in sorted order, so the
  // null in lineDirection is reported ahead of the bad lineOffset and scanDirection written before
  // it.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"effectType": "refraction"})", "", is_default},
      {R"([20, "px"])", "",
       [](const R& r) {
         EXPECT_EQ(r.lineSpacing, 20.0f);
         EXPECT_EQ(r.lineSpacingUnit, "px");
       }},
      {"[20]", "",
       [](const R& r) {
         EXPECT_EQ(r.lineSpacing, 20.0f);
         EXPECT_EQ(r.lineSpacingUnit, "%");
       }},
      {R"({"lineSpacingUnit": "Percent", "lineSpacing": -3})", "",
       [](const R& r) {
         // The unit is kept as written, not matched against known names, and a negative spacing
         // passes too.
         EXPECT_EQ(r.lineSpacingUnit, "Percent");
         EXPECT_EQ(r.lineSpacing, -3.0f);
       }},
      {R"({"lineSpacingUnit": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"refractionStrength": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"([11, "%", 0.42, 0, 0, 0, 1])", "invalid length 7, expected fewer elements in array"},
      {R"({"scanDirection": "a", "lineOffset": "b", "lineDirection": null})",
       "invalid type: null, expected f32"},
      {"[20, 5]", "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct RefractionParameters"},
  };
  run<R>(cases, parse_refraction_parameters, parse_refraction_parameters);
}

}  // namespace
