/*
 * Checks how JSON becomes a ScreensParameters record, given either as an object with named members
 * or as an array filled by position. Empty forms pin the defaults, and a table of cases pairs each
 * input with an expected error text, left empty where parsing succeeds, and a check of the
 * resulting fields. The table also fixes the exact wording of errors, so rewording a parser
 * message breaks it. Numbers and texts are taken as given, without range or name checks, except
 * for the seed, which is rounded and clamped to an unsigned 32-bit value.
 */
#include "effects/screens/screens_parameters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = ScreensParameters;

// An array of n elements of the right kinds: the 16 texts in their places, numbers
// elsewhere.
std::string full_array(size_t n) {
  // These positions must match the order of the record's text fields. Adding, removing or moving a
  // field shifts them, and a number would then land where a text is expected and fail the parse.
  const std::set<size_t> texts = {0, 10, 13, 15, 19, 23, 27, 29, 32, 36, 45, 51, 57, 59, 61, 62};
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    // Each element carries its own index, as "t10" for a text or 11 for a number, so a check on a
    // field shows which position filled it.
    s += texts.count(i) ? "\"t" + std::to_string(i) + "\"" : std::to_string(i);
  }
  return s + "]";
}

TEST(ScreensParameters, DefaultsOfEmptyForms) {
  // The third input holds unknown names with values of assorted types, which are ignored.
  // "Intensity" differs from the real member by its capital letter, so its text value neither
  // fails nor changes intensity.
  for (const char* json : {"{}", "[]", R"({"tint": 5, "aspectRatio": null, "Intensity": "x"})"}) {
    SCOPED_TRACE(json);
    auto r = parse_screens_parameters(*qj::parse(json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->effectType, "crt");
    EXPECT_EQ(r->intensity, 1.0f);
    EXPECT_EQ(r->seed, 0u);
    EXPECT_EQ(r->curvature, 0.25f);
    EXPECT_EQ(r->cornerRadius, 0.06f);
    EXPECT_EQ(r->maskType, "aperture");
    EXPECT_EQ(r->maskMoireAngle, 90.0f);
    EXPECT_EQ(r->scanlineDirection, "horizontal");
    EXPECT_EQ(r->scanlineSpacing, 4.0f);
    EXPECT_EQ(r->scanlineSpacingUnit, "px");
    EXPECT_EQ(r->bloomTint, "#FFFFFF");
    EXPECT_EQ(r->panelType, "led");
    EXPECT_EQ(r->emitterShape, "round");
    EXPECT_EQ(r->responseGhosting, 0.3f);
    // These units share the default "%". scanlineSpacingUnit is left out because its default is
    // "px", checked above.
    for (const std::string* unit :
         {&r->convergenceUnit, &r->maskPitchUnit, &r->maskMoirePitchUnit, &r->chromaMoireSizeUnit,
          &r->bloomRadiusUnit, &r->ghostDelayUnit, &r->headSwitchHeightUnit, &r->chromaDelayUnit,
          &r->pixelPitchUnit}) {
      EXPECT_EQ(*unit, "%");
    }
  }
}

TEST(ScreensParameters, Table) {
  // Seeds round to the nearest integer with halves going up, so 2.5 gives 3 and 3.49 gives 3, then
  // clamp: -3.7 gives 0 and 5000000000 gives 4294967295. Where two members are bad, "bloom" sorts
  // before "seed", so its boolean error is reported although "seed" is written first.
  std::vector<Case<R>> cases = {
      {R"(["vhs", 0.8, 7])", "",
       [](const R& r) {
         EXPECT_EQ(r.effectType, "vhs");
         EXPECT_EQ(r.intensity, 0.8f);
         EXPECT_EQ(r.seed, 7u);
         EXPECT_EQ(r.curvature, 0.25f);
       }},
      {"[0.8]", "invalid type: floating point `0.8`, expected a string"},
      {full_array(66), "",
       [](const R& r) {
         // Position 2 is the seed and position 65 the last field, responseGhosting. The array of
         // 66 therefore fills the record exactly, and one more element is an error. Shorter arrays
         // leave the remaining fields at their defaults, as the "vhs" case shows.
         EXPECT_EQ(r.effectType, "t0");
         EXPECT_EQ(r.seed, 2u);
         EXPECT_EQ(r.convergenceUnit, "t10");
         EXPECT_EQ(r.bloomTint, "t36");
         EXPECT_EQ(r.emitterShape, "t62");
         EXPECT_EQ(r.responseGhosting, 65.0f);
       }},
      {full_array(67), "invalid length 67, expected fewer elements in array"},
      {R"({"seed": 2.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 3u); }},
      {R"({"seed": 3.49})", "", [](const R& r) { EXPECT_EQ(r.seed, 3u); }},
      {R"({"seed": -5})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": -3.7})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 5000000000})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed": "7"})", "expected numeric value"},
      {R"({"seed": null})", "expected numeric value"},
      {R"({"intensity": -2, "maskMoireAngle": 720})", "",
       [](const R& r) {
         EXPECT_EQ(r.intensity, -2.0f);
         EXPECT_EQ(r.maskMoireAngle, 720.0f);
       }},
      {R"({"intensity": null})", "invalid type: null, expected f32"},
      {R"({"intensity": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"intensity": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"effectType": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"effectType": null})", "invalid type: null, expected a string"},
      {R"({"effectType": "CRT", "maskType": "", "panelType": "oled", "emitterShape": "hexagon",
          "bloomTint": "#fff"})",
       "",
       [](const R& r) {
         // Unknown, empty and differently cased names survive parsing unchanged; turning them into
         // codes happens later, outside the parser.
         EXPECT_EQ(r.effectType, "CRT");
         EXPECT_EQ(r.maskType, "");
         EXPECT_EQ(r.panelType, "oled");
         EXPECT_EQ(r.emitterShape, "hexagon");
         EXPECT_EQ(r.bloomTint, "#fff");
       }},
      // The first bad member in key order decides the error.
      {R"({"wobble": true, "effectType": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"seed": "x", "bloom": true})", "invalid type: boolean `true`, expected f32"},
      {R"("crt")", "invalid type: string \"crt\", expected struct ScreensParameters"},
      {"null", "invalid type: null, expected struct ScreensParameters"},
  };
  run<R>(cases, parse_screens_parameters);
}

}  // namespace
