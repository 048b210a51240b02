/*
 * A table of JSON texts is run through parse_triangulation_parameters, and each entry states
 * either the expected error text or a check on the parsed record. The table goes through both the
 * borrowing and the consuming call, which must agree. Two smaller tests cover the lookup from key
 * to field index and the rule that decides whether parsed parameters may stay resident on the GPU.
 */
#include "effects/triangulation/triangulation_parameters.h"

#include <gtest/gtest.h>

#include <array>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = TriangulationParameters;

// Two named wrappers fix which kind of argument is passed, a const reference here and an rvalue
// below, so that the table can exercise both.
std::expected<R, std::string> borrowed(const qj::Value& v) {
  return parse_triangulation_parameters(v);
}
std::expected<R, std::string> owned(qj::Value&& v) {
  return parse_triangulation_parameters(std::move(v));
}

void expect_defaults(const R& p) {
  EXPECT_EQ(p.pointCount, 300u);
  EXPECT_EQ(p.distribution, "uniform");
  EXPECT_EQ(p.edgeBiasStrength, 0.7f);
  EXPECT_FALSE(p.edgeLines);
  EXPECT_EQ(p.edgeColor, (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(p.style, "flat");
  EXPECT_EQ(p.depth, 0.65f);
  EXPECT_EQ(p.lightAngle, 135.0f);
  EXPECT_EQ(p.seed, 0u);
}

// The count is captured by value because the returned check runs later, after this call has ended.
auto points(uint32_t n) {
  return [n](const R& p) { EXPECT_EQ(p.pointCount, n); };
}

TEST(TriangulationParameters, Cases) {
  // An entry holds the JSON text, the error and a check; an empty error means that parsing must
  // succeed. Keys are matched exactly and unknown ones are ignored, so "PointCount" leaves the
  // default of 300. Counts are rounded and limited to the range of uint32_t: 250.5 becomes 251,
  // -10 becomes 0 and 10000000000 becomes 4294967295. Colour bytes get no such leniency, and even
  // 1.0 is refused.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"effectType":"triangulation"})", "", expect_defaults},
      {R"({"PointCount":9,"edgelines":true})", "", expect_defaults},
      {R"([1000,"poisson"])", "",
       [](const R& p) {
         // An array fills the fields by position and may stop early; the fields after the last
         // element keep their defaults.
         EXPECT_EQ(p.pointCount, 1000u);
         EXPECT_EQ(p.distribution, "poisson");
         EXPECT_EQ(p.style, "flat");
         EXPECT_EQ(p.seed, 0u);
       }},
      {R"([10,"random",0.1,true,[1,2,3,4],"glossy",1,90,7])", "",
       [](const R& p) {
         // Nine elements fill the whole record. The integer 1 is accepted for the float depth,
         // whereas the integer 1 for the boolean edgeLines is an error further down.
         EXPECT_EQ(p.distribution, "random");
         EXPECT_TRUE(p.edgeLines);
         EXPECT_EQ(p.edgeColor, (std::array<uint8_t, 4>{1, 2, 3, 4}));
         EXPECT_EQ(p.style, "glossy");
         EXPECT_EQ(p.depth, 1.0f);
         EXPECT_EQ(p.seed, 7u);
       }},
      {R"({"edgeColor":[255,0,0,128]})", "",
       [](const R& p) {
         EXPECT_EQ(p.edgeColor, (std::array<uint8_t, 4>{255, 0, 0, 128}));
       }},
      {R"({"pointCount":250.5})", "", points(251)},
      {R"({"pointCount":-10})", "", points(0)},
      {R"({"pointCount":10000000000})", "", points(4294967295u)},
      {R"({"seed":7.49})", "", [](const R& p) { EXPECT_EQ(p.seed, 7u); }},
      {R"([1,"u",0.7,false,[0,0,0,255],"flat",0.65,135,0,1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"edgeColor":[1,2,3]})", "invalid length 3, expected an array of length 4"},
      {R"({"edgeColor":[]})", "invalid length 0, expected an array of length 4"},
      {R"({"edgeColor":[1,2,3,4,5]})", "invalid length 5, expected fewer elements in array"},
      {R"({"edgeColor":[0,0,256,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"edgeColor":[300,0,0]})", "invalid value: integer `300`, expected u8"},
      {R"({"edgeColor":[-1,0,0,0]})", "invalid value: integer `-1`, expected u8"},
      {R"({"edgeColor":[0.5,0,0,0]})", "invalid type: floating point `0.5`, expected u8"},
      {R"({"edgeColor":[1.0,0,0,0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"edgeColor":["1",0,0,0]})", "invalid type: string \"1\", expected u8"},
      {R"({"edgeColor":"#000000"})",
       "invalid type: string \"#000000\", expected an array of length 4"},
      {R"({"pointCount":"300"})", "expected numeric value"},
      {R"({"pointCount":null})", "expected numeric value"},
      {R"({"lightAngle":"90"})", "invalid type: string \"90\", expected f32"},
      {R"({"edgeLines":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"distribution":null})", "invalid type: null, expected a string"},
      {R"({"style":1,"depth":"x"})", "invalid type: string \"x\", expected f32"},
      {"null", "invalid type: null, expected struct TriangulationParameters"},
      {"4", "invalid type: integer `4`, expected struct TriangulationParameters"},
      {R"("t")", "invalid type: string \"t\", expected struct TriangulationParameters"},
  };
  // Some entries pin which error wins. For the colour [300,0,0] the bad element is reported before
  // the short length. With both style and depth given wrong types, the message is about depth,
  // although style comes first in the text and in the key table.
  record_cases::run<R>(cases, borrowed, owned);
}

TEST(TriangulationParameters, KeyTable) {
  // The order matters: a key's place here is the index expected from the lookup, and the same
  // order gives the positions of the array form.
  const char* keys[] = {"pointCount", "distribution", "edgeBiasStrength", "edgeLines", "edgeColor",
                        "style",      "depth",        "lightAngle",       "seed"};
  for (size_t i = 0; i < triangulation_parameters_field_count; ++i)
    EXPECT_EQ(triangulation_parameters_field_for_key(keys[i]), i) << keys[i];
  for (const char* k : {"PointCount", "point_count", "seed ", "", "effectType"})
    EXPECT_FALSE(triangulation_parameters_field_for_key(k)) << k;
}

TEST(TriangulationParameters, Residency) {
  // The result is false both when parsing fails and when the limits are exceeded. The text itself
  // must be valid JSON, because the parsed value is dereferenced unchecked.
  auto resident = [](const char* json) {
    auto p = parse_triangulation_parameters(*qj::parse(json));
    return p && triangulation_may_stay_resident(*p);
  };
  EXPECT_TRUE(resident("{}"));
  EXPECT_TRUE(resident(R"({"pointCount":5000})"));
  EXPECT_FALSE(resident(R"({"pointCount":5001})"));
  EXPECT_FALSE(resident(R"({"distribution":"edge_biased"})"));
  // This one is false because a string is no boolean and parsing fails, not because of a residency
  // limit.
  EXPECT_FALSE(resident(R"({"edgeLines":"yes"})"));
}

}  // namespace
