/*
 * Checks how JSON becomes a SparkleParameters record and back. Two function pointers select the
 * borrowed and the owned reader of parse_sparkle_parameters. The case table and the field sweep
 * are given both, so the two readers are held to the same results and error texts. A case names
 * either the expected error or a lambda that inspects the parsed record. Whole records are
 * compared through their JSON text.
 */
#include "effects/sparkle/sparkle_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using R = SparkleParameters;

// The pointer type on the left selects the overload, which is how both constants can be
// initialised from one function name.
constexpr record_cases::BorrowedReader<R> borrowed = &parse_sparkle_parameters;
constexpr record_cases::OwnedReader<R> owned = &parse_sparkle_parameters;

TEST(SparkleParameters, DefaultsOfEmptyObjectAndArray) {
  reader_forms::expect_defaults<R>(
      borrowed,
      R"({"density":80.0,"size":24.0,"sizeUnit":"px","minDistance":0.0,"minDistanceUnit":"%",)"
      R"("sizeVariance":0.6,"shape":"cross4","angle":0.0,"placement":"highlights",)"
      R"("highlightThreshold":0.7,"brightness":1.0,"color":"#FFFFFF","seed":0,"lockPositions":false,)"
      R"("lockedPositions":[]})");
}

TEST(SparkleParameters, Table) {
  R full;
  full.shape = "star6";
  full.seed = 9;
  full.lockPositions = true;
  // The first entry sets uSize and leaves uIntensity out, the second does the reverse, so the
  // round trip covers both states of either optional.
  full.lockedPositions = {{0.1f, 0.2f, 1.5f, std::nullopt}, {0.3f, 0.4f, std::nullopt, 0.5f}};
  const std::string full_text = qj::to_text(full);

  // The record has 15 fields, so array_form_plus_one yields the 16 elements that the length error
  // reports. Seeds are rounded and held to the 32-bit range: 2.5 becomes 3, -4 becomes 0 and 1e12
  // becomes 4294967295.
  std::vector<reader_forms::Case<R>> cases = {
      {R"([120, 10, "%"])", "",
       [](const R& r) {
         // Array elements fill fields in declaration order. Three elements set density, size and
         // sizeUnit, and the remaining fields must keep their defaults.
         R expected;
         expected.density = 120.0f;
         expected.size = 10.0f;
         expected.sizeUnit = "%";
         EXPECT_EQ(qj::to_text(r), qj::to_text(expected));
       }},
      {reader_forms::array_form(full), "",
       [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {full_text, "", [&](const R& r) { EXPECT_EQ(qj::to_text(r), full_text); }},
      {reader_forms::array_form_plus_one(full),
       "invalid length 16, expected fewer elements in array"},
      {R"({"seed": 2.5})", "", [](const R& r) { EXPECT_EQ(r.seed, 3u); }},
      {R"({"seed": -4})", "", [](const R& r) { EXPECT_EQ(r.seed, 0u); }},
      {R"({"seed": 1e12})", "", [](const R& r) { EXPECT_EQ(r.seed, 4294967295u); }},
      {R"({"seed": "12"})", "expected numeric value"},
      {R"({"lockedPositions": null})", "invalid type: null, expected a sequence"},
      {R"({"lockPositions": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"size": "24"})", "invalid type: string \"24\", expected f32"},
      {R"({"color": null})", "invalid type: null, expected a string"},
      // Locked positions keep their order; their own texts pass through.
      {R"({"lockPositions": true, "lockedPositions": [[0.9, 0.1], {"y": 0.2, "x": 0.8, "uSize": null}]})",
       "",
       [](const R& r) {
         EXPECT_TRUE(r.lockPositions);
         ASSERT_EQ(r.lockedPositions.size(), 2u);
         EXPECT_EQ(r.lockedPositions[0].x, 0.9f);
         EXPECT_EQ(r.lockedPositions[1].x, 0.8f);
         // A null uSize reads as absent, not as an error, unlike null for a plain number or string
         // field.
         EXPECT_FALSE(r.lockedPositions[1].uSize.has_value());
       }},
      {R"({"lockPositions": true, "lockedPositions": []})", "",
       [](const R& r) { EXPECT_TRUE(r.lockedPositions.empty()); }},
      {R"({"lockedPositions": [{"x": 1}]})", "missing field `y`"},
      {R"({"lockedPositions": [[1]]})",
       "invalid length 1, expected struct LockedSparklePosition with 4 elements"},
      {R"({"lockedPositions": [[1, 2, 3, 4, 5]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"lockedPositions": [true]})",
       "invalid type: boolean `true`, expected struct LockedSparklePosition"},
      {R"({"lockedPositions": [{"x": 0, "y": 0, "uIntensity": "1"}]})",
       "invalid type: string \"1\", expected f32"},
      // Names are stored as given; keys are exact.
      {R"({"shape": "hexagon", "placement": "grid", "Density": 5})", "",
       [](const R& r) {
         EXPECT_EQ(r.shape, "hexagon");
         EXPECT_EQ(r.placement, "grid");
         // "Density" is skipped as an unknown key, so its 5 must not replace the default of 80.
         EXPECT_EQ(r.density, 80.0f);
       }},
      // "angle" sorts before "size".
      {R"({"size": "x", "angle": null})", "invalid type: null, expected f32"},
      {"[]", "", [](const R& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(R{})); }},
      {R"("sparkle")", "invalid type: string \"sparkle\", expected struct SparkleParameters"},
  };
  reader_forms::run(cases, borrowed, owned);
}

TEST(SparkleParameters, KeyTable) {
  // Field numbers start at 1 and follow the order of the serialised record, which puts density
  // first, seed 13th and lockedPositions last at 15.
  EXPECT_EQ(sparkle_parameters_field_for_key("density"), 1u);
  EXPECT_EQ(sparkle_parameters_field_for_key("seed"), 13u);
  EXPECT_EQ(sparkle_parameters_field_for_key("lockedPositions"), 15u);
  for (const char* key : {"Density", "densit", "", "lockedpositions"})
    EXPECT_EQ(sparkle_parameters_field_for_key(key), sparkle_skipped_key) << key;
}

TEST(SparkleParameters, SharedRulesFieldByField) {
  reader_forms::sweep<R>(borrowed, owned);
}

}  // namespace
