/*
 * Feeds JSON texts to the liquify record parser and compares either the error text or the parsed
 * record with what a row expects. A row holds the input, the expected error (empty for success)
 * and, for a success, a check on the record; the shared runner takes the rows together with the
 * parser. Several checks compare the record written back as JSON, so field names, their order and
 * the number format count too.
 */
#include "effects/liquify/liquify_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = LiquifyParameters;

TEST(LiquifyParameters, Table) {
  const std::string defaults =
      R"({"anchors":[],"radiusUnit":"%","bilinear":true,"boundary":"clamp"})";
  const std::string twirl =
      R"({"kind":"twirl","x":0.5,"y":0.5,"dx":0.0,"dy":0.0,"radius":10.0,"strength":1.0})";
  // One text comparison covers the four fields. Keys the record does not know, such as effectType
  // or the capitalised Anchors, are ignored and leave this default.
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // The record and its anchors can be written as an object or as an array in field order. Missing
  // tail elements take their defaults, while a fifth record element or an eighth anchor element is
  // an error. When two fields are bad, bilinear is reported ahead of radiusUnit although it is
  // written second.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"effectType": "liquify", "Anchors": [{}]})", "", is_default},
      {R"({"anchors": [{}]})", "",
       [](const R& r) {
         ASSERT_EQ(r.anchors.size(), 1u);
         EXPECT_EQ(qj::to_text(r.anchors[0]),
                   R"({"kind":"forward_warp","x":0.0,"y":0.0,"dx":0.0,"dy":0.0,"radius":8.0,)"
                   R"("strength":1.0})");
       }},
      {R"({"anchors": [["twirl", 0.5, 0.5, 0, 0, 10, 1],
                       {"kind": "twirl", "x": 0.5, "y": 0.5, "dx": 0, "dy": 0, "radius": 10,
                        "strength": 1}]})",
       "",
       [&](const R& r) {
         ASSERT_EQ(r.anchors.size(), 2u);
         // The positional and the keyed anchor must give the same record; a whole number such as
         // 10 is written back as 10.0.
         EXPECT_EQ(qj::to_text(r.anchors[0]), twirl);
         EXPECT_EQ(qj::to_text(r.anchors[1]), twirl);
       }},
      {R"({"anchors": [["twirl"]]})", "",
       [](const R& r) {
         EXPECT_EQ(r.anchors[0].kind, "twirl");
         EXPECT_EQ(r.anchors[0].radius, 8.0f);
       }},
      {R"({"anchors": [["a", 0, 0, 0, 0, 1, 1, 1]]})",
       "invalid length 8, expected fewer elements in array"},
      {R"([[], "%", true, "clamp", 1])", "invalid length 5, expected fewer elements in array"},
      {R"({"anchors": null})", "invalid type: null, expected a sequence"},
      {R"({"anchors": {}})", "invalid type: map, expected a sequence"},
      {R"({"anchors": [5]})", "invalid type: integer `5`, expected struct LiquifyAnchor"},
      {R"({"bilinear": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"bilinear": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"radiusUnit": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"radiusUnit": 5, "bilinear": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"anchors": [{"radius": "10"}]})", "invalid type: string \"10\", expected f32"},
      {R"({"anchors": [{"radius": 12, "x": 2, "y": -1, "kind": 3}]})",
       "invalid type: integer `3`, expected a string"},
      {R"({"anchors": [{"radius": 12, "x": 2, "y": -1}], "boundary": "repeat",
          "radiusUnit": "px"})",
       "",
       [](const R& r) {
         // Coordinates outside 0..1 are kept as written: parsing does not limit them.
         EXPECT_EQ(r.anchors[0].radius, 12.0f);
         EXPECT_EQ(r.anchors[0].x, 2.0f);
         EXPECT_EQ(r.anchors[0].y, -1.0f);
         EXPECT_EQ(r.boundary, "repeat");
         EXPECT_EQ(r.radiusUnit, "px");
       }},
      {"true", "invalid type: boolean `true`, expected struct LiquifyParameters"},
  };
  run<R>(cases, parse_liquify_parameters);
  // The list parser also works on a bare array, and its error for null is the same text as for a
  // null under the anchors key.
  EXPECT_EQ(parse_liquify_anchors(*qj::parse("[{}, {}]"))->size(), 2u);
  EXPECT_EQ(parse_liquify_anchors(*qj::parse("null")).error(),
            "invalid type: null, expected a sequence");
}

}  // namespace
