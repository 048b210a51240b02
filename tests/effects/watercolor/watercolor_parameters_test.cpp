/*
 * Checks how WatercolorParameters is read from JSON and written back as text, using a table of
 * cases handed to a shared runner. A case pairs an input with the error it must give, or with an
 * empty error and a check on the record that results. The last lines test the lookup from a JSON
 * key to a field index.
 */
#include "effects/watercolor/watercolor_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = WatercolorParameters;

TEST(WatercolorParameters, TableInBothForms) {
  // Compared as exact text, so a changed default, a new field or another field order must be
  // carried over here.
  const std::string defaults =
      R"({"watercolorPower":0.55,"watercolorSteps":7,"watercolorBleed":0.8,)"
      R"("watercolorBleedUnit":"%","watercolorEdgeStrength":0.35,"watercolorBrightness":0.08,)"
      R"("watercolorPaperGrain":0.32,"watercolorGranulation":0.38,)"
      R"("watercolorPigmentPooling":0.28,"watercolorWetEdge":0.42,"watercolorBloom":0.24})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // Keys match by exact case and unknown keys are skipped: "WatercolorBloom" leaves the bloom at
  // 0.24. Steps accept any number, so 4.5 rounds to 5, -2 stops at 0 and 1e12 at the largest
  // 32-bit value, but the text "4" is refused.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"WatercolorBloom": 1, "effectType": "watercolor"})", "", is_default},
      {R"({"effectType": "watercolor", "watercolorBloom": 0.5})", "",
       [](const R& r) {
         EXPECT_EQ(r.watercolorBloom, 0.5f);
         EXPECT_EQ(r.watercolorPower, 0.55f);
       }},
      {R"({"watercolorSteps": 4.5})", "", [](const R& r) { EXPECT_EQ(r.watercolorSteps, 5u); }},
      {R"({"watercolorSteps": -2})", "", [](const R& r) { EXPECT_EQ(r.watercolorSteps, 0u); }},
      {R"({"watercolorSteps": 1e12})", "",
       [](const R& r) { EXPECT_EQ(r.watercolorSteps, 4294967295u); }},
      {R"({"watercolorSteps": "4"})", "expected numeric value"},
      {R"({"watercolorPower": null})", "invalid type: null, expected f32"},
      {R"({"watercolorBleedUnit": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"watercolorBleedUnit": "px", "watercolorBleed": 3})", "",
       [](const R& r) {
         EXPECT_EQ(r.watercolorBleedUnit, "px");
         EXPECT_EQ(r.watercolorBleed, 3.0f);
       }},
      {"[0.7, 12]", "",
       [](const R& r) {
         // An array fills fields by position and those past its end keep their defaults. That is
         // why a 2 in fourth place is refused as a bleed unit, and why twelve elements are too
         // many for eleven fields.
         EXPECT_EQ(r.watercolorPower, 0.7f);
         EXPECT_EQ(r.watercolorSteps, 12u);
         EXPECT_EQ(r.watercolorBleed, 0.8f);
       }},
      {"[0.7, 12, 1.5, 2]", "invalid type: integer `2`, expected a string"},
      {R"([0.7, 12, 1.5, "%", 1, 1, 1, 1, 1, 1, 1, 1])",
       "invalid length 12, expected fewer elements in array"},
      {R"({"watercolorWetEdge": "a", "watercolorBloom": "b"})",
       "invalid type: string \"b\", expected f32"},
      {R"("x")", "invalid type: string \"x\", expected struct WatercolorParameters"},
      {"true", "invalid type: boolean `true`, expected struct WatercolorParameters"},
  };
  // Borrowed and owned forms must agree on every case.
  run<R>(cases, parse_watercolor_parameters, parse_watercolor_parameters);

  // Indexes count from zero in the order of the defaults text, so the last of the eleven fields is
  // 10.
  EXPECT_EQ(watercolor_parameters_field_for_key("watercolorPower"), 0u);
  EXPECT_EQ(watercolor_parameters_field_for_key("watercolorBleedUnit"), 3u);
  EXPECT_EQ(watercolor_parameters_field_for_key("watercolorBloom"), 10u);
  EXPECT_EQ(watercolor_parameters_field_for_key("WatercolorBloom"), watercolor_parameters_no_field);
  EXPECT_EQ(watercolor_parameters_field_for_key("effectType"), watercolor_parameters_no_field);
}

}  // namespace
