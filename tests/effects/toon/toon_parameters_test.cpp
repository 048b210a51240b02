/*
 * Feeds JSON texts to the toon record parser and checks the stored fields or the exact error text.
 * A row with an empty error text carries a check on the parsed record, and the other rows expect
 * the parse to fail with that message.
 */
#include "effects/toon/toon_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = ToonParameters;

// Comparing the serialized text covers the field names, their order and their values at once.
TEST(ToonParameters, Table) {
  auto is_default = [](const R& r) {
    EXPECT_EQ(qj::to_text(r),
              R"({"toonLevels":5,"toonEdgeThreshold":0.18,"toonEdgeStrength":0.75})");
  };
  // Keys match by exact case, and unknown ones are skipped. Level counts are rounded and
  // saturated: 3.5 gives 4, -2 gives 0 and 1e12 gives 4294967295. When both edge fields are bad,
  // toonEdgeStrength is reported because it sorts first.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"ToonLevels": 9, "levels": 9})", "", is_default},
      {R"({"toonLevels": 3.5})", "",
       [](const R& r) {
         EXPECT_EQ(r.toonLevels, 4u);
         EXPECT_EQ(r.toonEdgeThreshold, 0.18f);
       }},
      {R"({"toonLevels": -2})", "", [](const R& r) { EXPECT_EQ(r.toonLevels, 0u); }},
      {R"({"toonLevels": 1e12})", "", [](const R& r) { EXPECT_EQ(r.toonLevels, 4294967295u); }},
      {R"({"toonLevels": "6"})", "expected numeric value"},
      {R"({"toonEdgeStrength": null})", "invalid type: null, expected f32"},
      {"[8]", "",
       [](const R& r) {
         EXPECT_EQ(r.toonLevels, 8u);
         EXPECT_EQ(r.toonEdgeStrength, 0.75f);
       }},
      {"[8, 0.3]", "",
       [](const R& r) {
         // A short array fills fields in order, and the rest keep their defaults.
         EXPECT_EQ(r.toonEdgeThreshold, 0.3f);
         EXPECT_EQ(r.toonEdgeStrength, 0.75f);
       }},
      {R"(["8", 0.3])", "expected numeric value"},
      {R"([8, "x"])", "invalid type: string \"x\", expected f32"},
      {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
      {R"({"toonEdgeThreshold": "a", "toonEdgeStrength": "b"})",
       "invalid type: string \"b\", expected f32"},
      {R"("x")", "invalid type: string \"x\", expected struct ToonParameters"},
      {"true", "invalid type: boolean `true`, expected struct ToonParameters"},
  };
  run<R>(cases, parse_toon_parameters);
}

}  // namespace
