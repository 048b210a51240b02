/*
 * Runs JSON texts through the parsers of the tiny planet and Droste records and compares the
 * parsed fields or the exact error text. Both records take an object by key or an array by
 * position and start from defaults, so an empty or partial input still gives a complete record.
 * Parsing checks types and array length; names and radii are kept as given.
 */
#include "effects/tiny_planet/tiny_planet_parameters.h"

#include <gtest/gtest.h>

#include <limits>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

TEST(TinyPlanetParameters, Table) {
  using R = TinyPlanetParameters;
  // The serialised text covers every field, so a changed default or key order shows up here.
  auto is_default = [](const R& r) {
    EXPECT_EQ(qj::to_text(r),
              R"({"mode":"tiny_planet","centerX":0.5,"centerY":0.5,"zoom":1.0,"rotation":0.0,)"
              R"("innerRadius":0.0,"edgeMode":"transparent"})");
  };
  // When several fields are wrong, the numeric ones are reported ahead of the text ones: mode is
  // the number 1 in two cases, yet the error is for centerY or innerRadius. Among the numeric
  // ones, centerY comes out ahead of zoom.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"effectType": "tiny_planet", "zoom": 2})", "",
       [](const R& r) {
         EXPECT_EQ(r.zoom, 2.0f);
         EXPECT_EQ(r.mode, "tiny_planet");
       }},
      {R"(["tube", 0.25])", "",
       [](const R& r) {
         // Two elements fill mode and centerX; centerY shows that the fields after them keep their
         // defaults.
         EXPECT_EQ(r.mode, "tube");
         EXPECT_EQ(r.centerX, 0.25f);
         EXPECT_EQ(r.centerY, 0.5f);
       }},
      {R"(["tiny_planet", 0.5, 0.5, 1, 0, 0, "clamp", 1])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"zoom": "2"})", "invalid type: string \"2\", expected f32"},
      {R"({"zoom": null})", "invalid type: null, expected f32"},
      {R"({"rotation": 1e39})", "",
       [](const R& r) { EXPECT_EQ(r.rotation, std::numeric_limits<float>::infinity()); }},
      {R"({"edgeMode": "Mirror", "mode": "polarToRect"})", "",
       [](const R& r) {
         EXPECT_EQ(r.edgeMode, "Mirror");
         EXPECT_EQ(r.mode, "polarToRect");
       }},
      {R"({"mode": 1, "centerY": "a", "zoom": null})", "invalid type: string \"a\", expected f32"},
      {R"({"mode": 1, "innerRadius": "a"})", "invalid type: string \"a\", expected f32"},
      {"null", "invalid type: null, expected struct TinyPlanetParameters"},
  };
  run<R>(cases, parse_tiny_planet_parameters, parse_tiny_planet_parameters);
}

TEST(DrosteParameters, Table) {
  using R = DrosteParameters;
  auto is_default = [](const R& r) {
    EXPECT_EQ(qj::to_text(r), R"({"centerX":0.5,"centerY":0.5,"innerRadius":0.1,"outerRadius":0.5,)"
                              R"("rotationPerPeriod":30.0,"zoom":1.0,"edgeMode":"clamp"})");
  };
  // The record has seven fields, so an eighth array element is refused even when the first seven
  // are valid.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {"[0.2, 0.8]", "",
       [](const R& r) {
         EXPECT_EQ(r.centerX, 0.2f);
         EXPECT_EQ(r.centerY, 0.8f);
         EXPECT_EQ(r.innerRadius, 0.1f);
       }},
      {R"({"outerRadius": 0.05, "innerRadius": 0.2, "edgeMode": "transparent"})", "",
       [](const R& r) {
         // An outer radius smaller than the inner one is accepted; parsing neither swaps nor
         // limits the two.
         EXPECT_EQ(r.outerRadius, 0.05f);
         EXPECT_EQ(r.innerRadius, 0.2f);
         EXPECT_EQ(r.edgeMode, "transparent");
       }},
      {R"([0.5, 0.5, 0.1, 0.5, 30, 1, "clamp", 0])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"edgeMode": 3})", "invalid type: integer `3`, expected a string"},
      {R"("droste")", "invalid type: string \"droste\", expected struct DrosteParameters"},
  };
  run<R>(cases, parse_droste_parameters, parse_droste_parameters);
}

}  // namespace
