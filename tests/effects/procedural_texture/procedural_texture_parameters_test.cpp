/*
 * Checks how ProceduralTextureParameters are read from JSON, either as an object with named fields
 * or as an array in field order. Each row of one table pairs a text with an error message, empty
 * for success, and a check of the parsed record. The table goes to the shared runner together with
 * two ways of parsing, from text and from an owned value.
 */
#include "effects/procedural_texture/procedural_texture_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = ProceduralTextureParameters;

// Moves the parsed value into the conversion, as the second route beside
// parse_procedural_texture_parameters.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

void expect_defaults(const R& p) {
  EXPECT_EQ(p.exprR, "0.5");
  EXPECT_EQ(p.exprG, "0.5");
  EXPECT_EQ(p.exprB, "0.5");
  EXPECT_EQ(p.exprA, "1");
  EXPECT_EQ(p.preset, "custom");
  EXPECT_EQ(p.proceduralColorMode, "monochrome");
  EXPECT_EQ(p.scale, 1.0f);
  EXPECT_EQ(p.phase, 0.0f);
  EXPECT_EQ(p.amount, 0.5f);
  EXPECT_EQ(p.seed, 0u);
}

TEST(ProceduralTextureParameters, Cases) {
  // Unknown keys are ignored and names are case-sensitive, so "ExprR" leaves exprR at its default.
  // A missing field takes its default, but an explicit null is an error. With several bad fields
  // the message names amount, then exprA once amount is gone, so neither text order nor field
  // order picks it.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"expr":5,"ExprR":"x"})", "", expect_defaults},
      {R"({"exprR":"sin(x","preset":"whatever"})", "",
       [](const R& p) {
         // Expressions and preset names are stored unchecked; a broken formula is no parse error.
         EXPECT_EQ(p.exprR, "sin(x");
         EXPECT_EQ(p.preset, "whatever");
       }},
      {R"({"seed":7.5})", "", [](const R& p) { EXPECT_EQ(p.seed, 8u); }},
      {R"({"seed":-1})", "", [](const R& p) { EXPECT_EQ(p.seed, 0u); }},
      {R"(["x","y","x*y","0.9"])", "",
       [](const R& p) {
         EXPECT_EQ(p.exprB, "x*y");
         EXPECT_EQ(p.exprA, "0.9");
         // A short array leaves the remaining fields at their defaults.
         EXPECT_EQ(p.preset, "custom");
         EXPECT_EQ(p.amount, 0.5f);
       }},
      {R"(["a","b","c","d","moire","color",2,0.5,1,3])", "",
       [](const R& p) {
         EXPECT_EQ(p.proceduralColorMode, "color");
         EXPECT_EQ(p.scale, 2.0f);
         EXPECT_EQ(p.seed, 3u);
       }},
      {R"(["a","b","c","d","e","f",1,0,0.5,0,0])",
       "invalid length 11, expected fewer elements in array"},
      {R"({"exprR":0.5})", "invalid type: floating point `0.5`, expected a string"},
      {R"({"exprA":null})", "invalid type: null, expected a string"},
      {R"({"seed":"7"})", "expected numeric value"},
      {R"({"scale":"2"})", "invalid type: string \"2\", expected f32"},
      {R"({"seed":"s","scale":"x","proceduralColorMode":1,"preset":2,"phase":"p","exprR":3,)"
       R"("exprG":4,"exprB":5,"exprA":6,"amount":"a"})",
       "invalid type: string \"a\", expected f32"},
      {R"({"seed":"s","scale":"x","proceduralColorMode":1,"preset":2,"phase":"p","exprR":3,)"
       R"("exprG":4,"exprB":5,"exprA":6})",
       "invalid type: integer `6`, expected a string"},
      {"null", "invalid type: null, expected struct ProceduralTextureParameters"},
      {"1", "invalid type: integer `1`, expected struct ProceduralTextureParameters"},
  };
  record_cases::run<R>(cases, parse_procedural_texture_parameters, owned);
}

}  // namespace
