#include "effects/airbrush/airbrush_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = AirbrushParameters;

constexpr record_cases::BorrowedReader<R> borrowed = &parse_airbrush_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_airbrush_parameters;

TEST(AirbrushParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"airbrushSmoothness":0.68,"airbrushRadius":1.4,"airbrushRadiusUnit":"%",)"
      R"("airbrushDetail":0.38,"airbrushDetailMaskFade":0.45,"airbrushDetailFidelity":0.72,)"
      R"("airbrushClarity":0.0,"airbrushEdgeHighlights":0.18,"airbrushGlow":0.32,)"
      R"("airbrushGlowThreshold":0.64,"airbrushGlowSoftKnee":0.14,"airbrushGlowRadius":2.4,)"
      R"("airbrushGlowRadiusUnit":"%","airbrushGlowCloudNoise":0.0,"airbrushGlowTint":"#ffffff",)"
      R"("airbrushSpray":0.16,"airbrushSaturation":1.08,"airbrushSeed":0})");
}

TEST(AirbrushParameters, Table) {
  R full;
  full.airbrushGlowTint = "#123456";
  full.airbrushSeed = 4;
  std::vector<reader_forms::Case<R>> cases = {
      {R"({"effectType": "airbrush"})", "",
       [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"([0.5, 3, "px"])", "",
       [](const R& r) {
         R expected;
         expected.airbrushSmoothness = 0.5f;
         expected.airbrushRadius = 3.0f;
         expected.airbrushRadiusUnit = "px";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(full)); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 19, expected fewer elements in array"},
      {"[0.5, 3, 4]", "invalid type: integer `4`, expected a string"},
      {"[null]", "invalid type: null, expected f32"},
      {R"({"airbrushRadius": null})", "invalid type: null, expected f32"},
      {R"({"airbrushRadius": "12"})", "invalid type: string \"12\", expected f32"},
      {R"({"airbrushSeed": 12.5})", "", [](const R& r) { EXPECT_EQ(r.airbrushSeed, 13u); }},
      {R"({"airbrushSeed": -4})", "", [](const R& r) { EXPECT_EQ(r.airbrushSeed, 0u); }},
      {R"({"airbrushSeed": 10000000000})", "",
       [](const R& r) { EXPECT_EQ(r.airbrushSeed, 4294967295u); }},
      {R"({"airbrushSeed": "12"})", "expected numeric value"},
      {R"({"airbrushClarity": -5, "airbrushSaturation": 3})", "",
       [](const R& r) {
         EXPECT_EQ(r.airbrushClarity, -5.0f);
         EXPECT_EQ(r.airbrushSaturation, 3.0f);
       }},
      {R"({"airbrushRadiusUnit": "em", "airbrushGlowRadiusUnit": "", "airbrushGlowTint": "blue"})",
       "",
       [](const R& r) {
         EXPECT_EQ(r.airbrushRadiusUnit, "em");
         EXPECT_EQ(r.airbrushGlowRadiusUnit, "");
         EXPECT_EQ(r.airbrushGlowTint, "blue");
       }},
      {R"({"airbrushGlowTint": null})", "invalid type: null, expected a string"},
      {R"({"airbrushGlow": 16777217})", "",
       [](const R& r) { EXPECT_EQ(r.airbrushGlow, 16777216.0f); }},
      {R"({"airbrushSpray": 0.16, "zeta": 1, "airbrushSeed": 0, "alpha": [], "airbrushGlow": 0})",
       "",
       [](const R& r) {
         R expected;
         expected.airbrushGlow = 0.0f;
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {R"("airbrush")", "invalid type: string \"airbrush\", expected struct AirbrushParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(AirbrushParameters, ResidencyReadIsSilent) {
  for (const char* json : {R"({"effectType": "airbrush", "airbrushRadius": 2})", "[]"}) {
    auto v = *qj::parse(json);
    const qj::Value before = v;
    auto resident = read_airbrush_parameters_for_residency(v);
    ASSERT_TRUE(resident) << json;
    EXPECT_EQ(qj::to_text(*resident), qj::to_text(*parse_airbrush_parameters(v)));
    EXPECT_EQ(v, before) << "the check reads its own copy";
  }
  // A failed read answers none; the message is the CPU path's to report.
  for (const char* json : {R"({"airbrushSeed": "x"})", "null", R"({"airbrushRadius": null})"}) {
    EXPECT_FALSE(read_airbrush_parameters_for_residency(*qj::parse(json))) << json;
    EXPECT_FALSE(parse_airbrush_parameters(*qj::parse(json))) << json;
  }
}

}  // namespace
