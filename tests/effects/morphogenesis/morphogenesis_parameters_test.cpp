/*
 * Checks how JSON becomes a MorphogenesisParameters record, through the parse function and through
 * a reader that consumes a JSON value. Both run over one table in which an empty error text means
 * that parsing succeeds and the check is applied. The seed has conversion rules of its own, unlike
 * the other numbers.
 */
#include "effects/morphogenesis/morphogenesis_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = MorphogenesisParameters;

// The value is moved into from_value, so its contents are not to be used after the call.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

void expect_defaults(const R& p) {
  EXPECT_EQ(p.pattern, "labyrinth");
  EXPECT_EQ(p.spacing, 6.5f);
  EXPECT_EQ(p.spacingUnit, "%");
  EXPECT_EQ(p.thickness, 0.45f);
  EXPECT_EQ(p.bend, 0.25f);
  EXPECT_EQ(p.detail, 0.0f);
  EXPECT_EQ(p.stretch, 0.0f);
  EXPECT_EQ(p.angle, 0.0f);
  EXPECT_EQ(p.softness, 0.0f);
  EXPECT_EQ(p.contourDensity, 3.0f);
  EXPECT_EQ(p.sourceInfluence, 0.0f);
  EXPECT_EQ(p.phase, 0.0f);
  EXPECT_EQ(p.seed, 7u);
  EXPECT_EQ(p.outputMode, "pattern");
  EXPECT_EQ(p.foregroundColor, "#FFFFFF");
  EXPECT_EQ(p.backgroundColor, "#000000");
  EXPECT_FALSE(p.invert);
}

// Captures n by value, because the check runs after this function has returned.
auto seed(uint32_t n) {
  return [n](const R& p) { EXPECT_EQ(p.seed, n); };
}

// A seed is rounded with halves going up, so 2.5 becomes 3 and not the even 2, then held to the
// range of 32 bits: -2.5 gives 0 and 5000000000 gives 4294967295. There are 17 fields, so an array
// of 18 is refused. With seed and angle both bad, the message is about angle.
TEST(MorphogenesisParameters, Cases) {
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"Seed":1,"Pattern":2})", "", expect_defaults},
      {R"(["spots"])", "",
       [](const R& p) {
         EXPECT_EQ(p.pattern, "spots");
         EXPECT_EQ(p.seed, 7u);
       }},
      {R"({"seed":3.5})", "", seed(4)},
      {R"({"seed":2.5})", "", seed(3)},
      {R"({"seed":-2.5})", "", seed(0)},
      {R"({"seed":-1})", "", seed(0)},
      {R"({"seed":5000000000})", "", seed(4294967295u)},
      {R"({"spacing":2})", "", [](const R& p) { EXPECT_EQ(p.spacing, 2.0f); }},
      {R"({"pattern":"Veins","outputMode":"glow","foregroundColor":"white"})", "",
       [](const R& p) {
         // Names are stored as written and not checked against a list at this stage, so unknown
         // patterns, modes and colours still parse.
         EXPECT_EQ(p.pattern, "Veins");
         EXPECT_EQ(p.outputMode, "glow");
         EXPECT_EQ(p.foregroundColor, "white");
       }},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["a",1,"%",0,0,0,0,0,0,0,0,0,7,"pattern","#fff","#000",false,0])",
       "invalid length 18, expected fewer elements in array"},
      {R"({"seed":"7"})", "expected numeric value"},
      {R"({"seed":null})", "expected numeric value"},
      {R"({"bend":null})", "invalid type: null, expected f32"},
      {R"({"foregroundColor":[255,255,255]})", "invalid type: sequence, expected a string"},
      {R"({"invert":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"seed":"s","angle":"a"})", "invalid type: string \"a\", expected f32"},
      {"null", "invalid type: null, expected struct MorphogenesisParameters"},
      {R"("m")", "invalid type: string \"m\", expected struct MorphogenesisParameters"},
  };
  record_cases::run<R>(cases, parse_morphogenesis_parameters, owned);
}

}  // namespace
