/*
 * Runs one table of JSON inputs for the lookup-table record through two routes, the record's own
 * parser and a generic conversion that takes over the value, with the same expected records and
 * error texts for both.
 */
#include "effects/lut/lut_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = LutParameters;

// Moves the value into the conversion, so this route may consume its input.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

void expect_defaults(const R& p) {
  EXPECT_EQ(p.preset, "kodakPortra400");
  EXPECT_FALSE(p.customPath);
  EXPECT_EQ(p.strength, 1.0f);
}

TEST(LutParameters, Cases) {
  // A null customPath counts as not given, while null for preset or strength is an error; an empty
  // customPath is kept as an empty string. With two bad fields, customPath is reported before
  // strength although it is written second. A strength of 2.5 is stored as it is: limiting is left
  // to apply_lut.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"customPath":null,"Preset":"x"})", "", expect_defaults},
      {R"({"customPath":""})", "", [](const R& p) { EXPECT_EQ(p.customPath, ""); }},
      {R"(["sepia"])", "",
       [](const R& p) {
         // The array form fills preset, customPath and strength in that order and leaves the rest
         // at defaults. The preset name is not checked against the known looks here.
         EXPECT_EQ(p.preset, "sepia");
         EXPECT_FALSE(p.customPath);
         EXPECT_EQ(p.strength, 1.0f);
       }},
      {R"(["custom",null,0.5])", "",
       [](const R& p) {
         EXPECT_EQ(p.preset, "custom");
         EXPECT_FALSE(p.customPath);
         EXPECT_EQ(p.strength, 0.5f);
       }},
      {R"({"strength":1})", "", [](const R& p) { EXPECT_EQ(p.strength, 1.0f); }},
      {R"({"strength":2.5})", "", [](const R& p) { EXPECT_EQ(p.strength, 2.5f); }},
      {R"(["a",null,1,2])", "invalid length 4, expected fewer elements in array"},
      {R"({"strength":"0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"strength":null})", "invalid type: null, expected f32"},
      {R"({"preset":null})", "invalid type: null, expected a string"},
      {R"({"strength":"x","customPath":7})", "invalid type: integer `7`, expected a string"},
      {"null", "invalid type: null, expected struct LutParameters"},
      {"1.5", "invalid type: floating point `1.5`, expected struct LutParameters"},
      {R"("lut")", "invalid type: string \"lut\", expected struct LutParameters"},
  };
  // Both routes share the table, so a difference in defaults or error texts between them would
  // show up.
  record_cases::run<R>(cases, parse_lut_parameters, owned);
}

}  // namespace
