/*
 * Checks how the shape effect's parameter record is read from JSON. A table pairs each JSON text
 * with the error it must give, or with an empty error and a check to run on the parsed record. The
 * shared runner takes that table and the parser, so a new case needs only a new row. The error
 * texts are compared as data, so rewording one in the parser means changing its row here.
 */
#include "effects/shape/shape_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

TEST(ShapeParameters, Table) {
  using R = ShapeParameters;
  // Shared by the rows whose input sets nothing, so an empty object, an empty array and an empty
  // shapes list must all give this same record.
  auto is_default = [](const R& r) {
    EXPECT_TRUE(r.shapes.empty());
    EXPECT_TRUE(r.antiAlias);
    EXPECT_EQ(r.defaultKind, "rectangle");
    EXPECT_EQ(r.defaultColor, "#ffffff");
    EXPECT_EQ(r.defaultOpacity, 1.0f);
    EXPECT_TRUE(r.defaultFill);
    EXPECT_EQ(r.defaultStrokeWidth, 0.1f);
    EXPECT_EQ(r.defaultStrokeWidthUnit, "%");
    EXPECT_EQ(r.defaultPolygonSides, 5u);
  };
  // The second element fails: its text is the whole record's.
  const std::string bad_element = parse_shape(*qj::parse(R"({"x": "1"})")).error();
  // An array fills the fields by position and leaves the rest at their defaults; ten elements are
  // one more than the nine fields and fail. Side counts are rounded and held at zero from below:
  // 6.5 gives 7 and -3 gives 0. Null is refused even for fields that have a default.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"shapes": []})", "", is_default},
      {R"({"shapes": null})", "invalid type: null, expected a sequence"},
      {R"({"shapes": {}})", "invalid type: map, expected a sequence"},
      {R"({"shapes": [{}, {"x": "1"}]})", bad_element},
      {R"({"shapes": [{"kind": "ellipse"}, {"kind": "star"}]})", "",
       [](const R& r) {
         ASSERT_EQ(r.shapes.size(), 2u);
         EXPECT_EQ(r.shapes[0].kind, "ellipse");
         EXPECT_EQ(r.shapes[1].kind, "star");
       }},
      {R"({"defaultPolygonSides": 6.5})", "",
       [](const R& r) { EXPECT_EQ(r.defaultPolygonSides, 7u); }},
      {R"({"defaultPolygonSides": -3})", "",
       [](const R& r) { EXPECT_EQ(r.defaultPolygonSides, 0u); }},
      {R"({"defaultPolygonSides": "6"})", "expected numeric value"},
      {"[[], false]", "",
       [](const R& r) {
         EXPECT_TRUE(r.shapes.empty());
         EXPECT_FALSE(r.antiAlias);
         EXPECT_EQ(r.defaultKind, "rectangle");
       }},
      {R"([[], true, "a", "b", 1, true, 1, "%", 5, 1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"antiAlias": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"defaultKind": "hexagon"})", "",
       [](const R& r) { EXPECT_EQ(r.defaultKind, "hexagon"); }},
      {R"({"defaultOpacity": null})", "invalid type: null, expected f32"},
      {R"({"defaultColor": 1})", "invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct ShapeParameters"},
  };
  // An empty error text marks a row that must succeed, so an empty text here would turn the
  // bad-element row into a success case.
  EXPECT_FALSE(bad_element.empty());
  run<R>(cases, parse_shape_parameters);
}

}  // namespace
