/*
 * Checks how the shape grid's parameter record is read from JSON and written back as text. Each
 * row of the table gives an input and either the expected error or a check on the parsed record,
 * and the shared runner applies the parser to them. The default record is compared through its
 * serialised text, which covers all its fields at once.
 */
#include "effects/shape_grid/shape_grid_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;
using R = ShapeGridParameters;

TEST(ShapeGridParameters, Table) {
  // The text also fixes the key order and number format, such as 1.8 for a float and 0.0 for zero.
  // A new field, a moved one or a changed default therefore breaks the default rows.
  const std::string defaults =
      R"({"shapeSet":"crosses","shapeCellSize":1.8,"shapeCellSizeUnit":"%","shapeAngle":0.0,)"
      R"("shapeGap":0.06,"shapeDensity":1.35,"shapeRelief":0.0,"shapeLightAngle":135.0,)"
      R"("shapeColorMode":"source","printInkColor":"#141414","printPaperColor":"#edf0f2"})";
  auto is_default = [&](const R& r) { EXPECT_EQ(qj::to_text(r), defaults); };
  // Arrays fill fields by position, so "[3, 4]" fails on its first slot, which must be a string,
  // and 12 elements exceed the 11 fields. Colour texts are not checked at this stage. When
  // shapeGap and shapeAngle are both bad, the error names the value of shapeAngle, though it comes
  // second in the text.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"ShapeAngle": 45})", "", is_default},
      {R"({"shapeSet": "rings", "shapeColorMode": "mono"})", "",
       [](const R& r) {
         EXPECT_EQ(r.shapeSet, "rings");
         EXPECT_EQ(r.shapeColorMode, "mono");
         // Choosing the mono mode does not touch the two print colours; they keep their defaults.
         EXPECT_EQ(r.printInkColor, "#141414");
         EXPECT_EQ(r.printPaperColor, "#edf0f2");
       }},
      {R"({"printInkColor": "not a colour"})", "",
       [](const R& r) { EXPECT_EQ(r.printInkColor, "not a colour"); }},
      {R"({"printInkColor": null})", "invalid type: null, expected a string"},
      {R"({"shapeCellSize": "2"})", "invalid type: string \"2\", expected f32"},
      {R"({"shapeCellSize": 12, "shapeCellSizeUnit": "px"})", "",
       [](const R& r) {
         EXPECT_EQ(r.shapeCellSize, 12.0f);
         EXPECT_EQ(r.shapeCellSizeUnit, "px");
       }},
      {R"(["dots", 3])", "",
       [](const R& r) {
         EXPECT_EQ(r.shapeSet, "dots");
         // The second array slot is the cell size; the integer 3 is accepted for a float field.
         EXPECT_EQ(r.shapeCellSize, 3.0f);
         EXPECT_EQ(r.shapeGap, 0.06f);
       }},
      {"[3, 4]", "invalid type: integer `3`, expected a string"},
      {R"(["a", 1, "%", 0, 0, 1, 0, 135, "source", "#1", "#2", 1])",
       "invalid length 12, expected fewer elements in array"},
      {R"({"shapeGap": "a", "shapeAngle": "b"})", "invalid type: string \"b\", expected f32"},
      {R"("x")", "invalid type: string \"x\", expected struct ShapeGridParameters"},
      {"true", "invalid type: boolean `true`, expected struct ShapeGridParameters"},
  };
  run<R>(cases, parse_shape_grid_parameters);
}

}  // namespace
