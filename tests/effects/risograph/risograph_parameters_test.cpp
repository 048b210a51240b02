/*
 * Checks how JSON turns into RisographParameters: the full default record, then a table of texts
 * paired with an expected error or a check on the result. Positional arrays follow the field order
 * that the default text shows, and the table covers number conversion, strict booleans and the
 * nested colour stops. Values are stored here without being limited to what the effect can use;
 * that happens later, when the parameter block is built.
 */
#include "effects/risograph/risograph_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = RisographParameters;

TEST(RisographParameters, DefaultsOfEmptyForms) {
  // "Palette" with a capital must be ignored as unknown: were it matched to the palette field, the
  // 3 would fail as a non-string.
  for (const char* json : {"{}", "[]", R"({"effectType": "risograph", "Palette": 3})"}) {
    SCOPED_TRACE(json);
    auto r = parse_risograph_parameters(*qj::parse(json));
    // The assertion has to come before the dereference below, since a failed parse holds no
    // record.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        qj::to_text(*r),
        R"({"colorCount":2,"misregistration":0.3,"misregistrationUnit":"%",)"
        R"("misregistrationDirection":"random","halftone":true,"dotSize":0.4,"dotSizeUnit":"%",)"
        R"("risoInk1Angle":15.0,"risoInk2Angle":75.0,"risoInk3Angle":0.0,"risoInk4Angle":45.0,)"
        R"("paperGrain":0.4,"saturation":1.1,"risoInkDensity":0.92,"risoInkSpread":0.16,)"
        R"("risoInkTexture":0.12,"palette":"risoInkBlackPink","stops":[],"paperColor":"#ffffff",)"
        R"("registrationChaos":0.0,"registrationSeed":0,"registrationPhase":0.0,)"
        R"("printBlackGeneration":0.72,"printInkLimit":0.72,"printPlateCurve":0.46,)"
        R"("printTrapping":0.1,"printOverprint":0.72,"printPaperAbsorption":0.24,)"
        R"("printRegistrationDrift":0.16,"printSeed":0})");
  }
}

TEST(RisographParameters, Table) {
  // Thirty values, one for each field, with the bracket left open so that the cases can close it
  // in two ways: "]" makes a complete record, ", 1]" makes one element too many.
  std::string thirty = R"([2, 0.3, "%", "random", true, 0.4, "%", 15, 75, 0, 45, 0.4, 1.1, 0.92,
                           0.16, 0.12, "p", [], "#ffffff", 0, 5, 0, 0.72, 0.72, 0.46, 0.1, 0.72,
                           0.24, 0.16, 9)";
  // Counts and seeds accept any number and convert it: 2.5 becomes 3, -1 becomes 0 and 1e12 stops
  // at 4294967295. Booleans convert nothing, so 0, 1 and "true" are all refused. With two bad keys
  // the first in sorted order is reported, here dotSize before paperGrain.
  std::vector<Case<R>> cases = {
      {R"([3, 1.5, "px", "horizontal", false])", "",
       [](const R& r) {
         EXPECT_EQ(r.colorCount, 3u);
         EXPECT_EQ(r.misregistration, 1.5f);
         EXPECT_EQ(r.misregistrationUnit, "px");
         EXPECT_EQ(r.misregistrationDirection, "horizontal");
         EXPECT_FALSE(r.halftone);
         // dotSize is the sixth field, just past the five elements given, so it keeps its default.
         EXPECT_EQ(r.dotSize, 0.4f);
       }},
      {R"([3, 1.5, "px", "horizontal", null])", "invalid type: null, expected a boolean"},
      {R"([3, 1.5, "px", "horizontal", 0])", "invalid type: integer `0`, expected a boolean"},
      {R"(["2"])", "expected numeric value"},
      {thirty + "]", "",
       [](const R& r) {
         EXPECT_EQ(r.palette, "p");
         // The 5 is the 21st element and the 9 the 30th; a field added or moved in the record
         // would shift them.
         EXPECT_EQ(r.registrationSeed, 5u);
         EXPECT_EQ(r.printSeed, 9u);
       }},
      {thirty + ", 1]", "invalid length 31, expected fewer elements in array"},
      {R"({"colorCount": 2.5})", "", [](const R& r) { EXPECT_EQ(r.colorCount, 3u); }},
      {R"({"colorCount": -1})", "", [](const R& r) { EXPECT_EQ(r.colorCount, 0u); }},
      {R"({"colorCount": 7})", "", [](const R& r) { EXPECT_EQ(r.colorCount, 7u); }},
      {R"({"printSeed": 1e12})", "", [](const R& r) { EXPECT_EQ(r.printSeed, 4294967295u); }},
      {R"({"registrationSeed": null})", "expected numeric value"},
      {R"({"halftone": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"halftone": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"dotSize": 2})", "", [](const R& r) { EXPECT_EQ(r.dotSize, 2.0f); }},
      {R"({"stops": []})", "", [](const R& r) { EXPECT_TRUE(r.stops.empty()); }},
      {R"({"stops": {}})", "invalid type: map, expected a sequence"},
      {R"({"stops": null})", "invalid type: null, expected a sequence"},
      {R"({"stops": [3]})", "invalid type: integer `3`, expected struct ColorStop"},
      {R"({"palette": "custom", "stops": [{"position": 0, "color": "#ff0000"},
                                          [1, "#0000ff", 0.5]]})",
       "",
       [](const R& r) {
         EXPECT_EQ(r.palette, "custom");
         // The two stops use different forms, an object and an array of position, colour and
         // alpha. The count is asserted first because the lines below index into the list.
         ASSERT_EQ(r.stops.size(), 2u);
         EXPECT_EQ(r.stops[0].color, "#ff0000");
         EXPECT_EQ(r.stops[1].position, 1.0f);
         EXPECT_EQ(r.stops[1].alpha, 0.5f);
       }},
      {R"({"palette": "not a palette"})", "",
       [](const R& r) { EXPECT_EQ(r.palette, "not a palette"); }},
      {R"({"paperGrain": "x", "dotSize": "y"})", "invalid type: string \"y\", expected f32"},
      {"4", "invalid type: integer `4`, expected struct RisographParameters"},
  };
  run<R>(cases, parse_risograph_parameters);
}

}  // namespace
