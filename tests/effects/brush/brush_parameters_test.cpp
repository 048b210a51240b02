/*
 * Checks how JSON becomes a BrushParameters record, including its nested list of strokes. A single
 * table of texts goes through two readers, one that borrows the parsed value and one that consumes
 * it, so both must agree on results and error texts. Unknown shapes and modes pass at this stage.
 */
#include "effects/brush/brush_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = BrushParameters;

// Takes the value by rvalue so that from_value can consume it; the table runs this beside the
// borrowing parser.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// Shared by the cases that should leave the record untouched: an empty object, an empty array, and
// an object whose one other key differs in case.
void expect_defaults(const R& p) {
  EXPECT_TRUE(p.strokes.empty());
  EXPECT_EQ(p.defaultSize, 8.0f);
  EXPECT_EQ(p.defaultSizeUnit, "%");
  EXPECT_EQ(p.defaultHardness, 0.7f);
  EXPECT_EQ(p.defaultColor, "#ffffff");
  EXPECT_EQ(p.defaultOpacity, 1.0f);
  EXPECT_EQ(p.defaultShape, "round");
  EXPECT_EQ(p.defaultMode, "normal");
}

TEST(BrushParameters, Cases) {
  // An empty error text means the read must succeed. The record has eight fields, so a ninth array
  // element is refused. Keys are visited in sorted order: with both strokes and defaultColor
  // wrong, defaultColor is reported although it stands second in the text.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"strokes":[],"Defaultsize":3})", "", expect_defaults},
      // A dab takes its own defaults, not the record's brush settings.
      {R"({"defaultSize":20,"strokes":[{}]})", "",
       [](const R& p) {
         ASSERT_EQ(p.strokes.size(), 1u);
         const BrushStroke& s = p.strokes[0];
         EXPECT_EQ(p.defaultSize, 20.0f);
         EXPECT_EQ(s.size, 8.0f);
         EXPECT_EQ(s.x, 0.0f);
         EXPECT_EQ(s.sizeUnit, "%");
         EXPECT_EQ(s.hardness, 0.7f);
         EXPECT_EQ(s.color, "#ffffff");
         EXPECT_EQ(s.shape, "round");
         EXPECT_EQ(s.mode, "normal");
         EXPECT_EQ(s.strokeId, "");
       }},
      {R"([[{"strokeId":"a","x":0.5},{"strokeId":"a"}],12])", "",
       [](const R& p) {
         // In array form the first element is the stroke list and the second is defaultSize. Two
         // strokes may carry the same strokeId; they stay separate entries.
         ASSERT_EQ(p.strokes.size(), 2u);
         EXPECT_EQ(p.strokes[0].x, 0.5f);
         EXPECT_EQ(p.defaultSize, 12.0f);
         EXPECT_EQ(p.defaultMode, "normal");
       }},
      {R"({"defaultSize":10,"defaultShape":"triangle","defaultMode":"multiply"})", "",
       [](const R& p) {
         EXPECT_EQ(p.defaultSize, 10.0f);
         // "triangle" is accepted as text here and refused later, when the strokes are applied.
         EXPECT_EQ(p.defaultShape, "triangle");
         EXPECT_EQ(p.defaultMode, "multiply");
       }},
      {R"([[],8,"%",0.7,"#fff",1,"round","normal",0])",
       "invalid length 9, expected fewer elements in array"},
      {R"({"strokes":null})", "invalid type: null, expected a sequence"},
      {R"({"strokes":{}})", "invalid type: map, expected a sequence"},
      {R"({"strokes":[5]})", "invalid type: integer `5`, expected struct BrushStroke"},
      {R"({"strokes":[{"size":"big"}]})", "invalid type: string \"big\", expected f32"},
      {R"({"defaultSize":"10"})", "invalid type: string \"10\", expected f32"},
      {R"({"defaultColor":255})", "invalid type: integer `255`, expected a string"},
      {R"({"defaultMode":null})", "invalid type: null, expected a string"},
      {R"({"strokes":5,"defaultColor":1})", "invalid type: integer `1`, expected a string"},
      {"null", "invalid type: null, expected struct BrushParameters"},
      {"3", "invalid type: integer `3`, expected struct BrushParameters"},
      {R"("brush")", "invalid type: string \"brush\", expected struct BrushParameters"},
  };
  record_cases::run<R>(cases, parse_brush_parameters, owned);
}

}  // namespace
