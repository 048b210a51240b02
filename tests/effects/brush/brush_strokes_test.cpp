/*
 * Checks the stroke list reader, the single stroke reader and the count of gesture runs. The list
 * table pairs JSON with an error text or a check on the strokes, and an error in any element fails
 * the whole list. The run count works on a list that has been read and depends on the order of its
 * strokes.
 */
#include "effects/brush/brush_strokes.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

using List = std::vector<BrushStroke>;

TEST(BrushStrokes, ListTable) {
  // The complete text of a default stroke. Comparing against it catches a changed default in any
  // of the eleven fields, not just those named in a check.
  const std::string default_stroke =
      R"({"strokeId":"","x":0.0,"y":0.0,"size":8.0,"sizeUnit":"%","hardness":0.7,"color":"#ffffff",)"
      R"("opacity":1.0,"angle":0.0,"shape":"round","mode":"normal"})";
  auto one_default = [&](const List& l) {
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(qj::to_text(l[0]), default_stroke);
  };
  std::vector<Case<List>> cases = {
      {"[{}]", "", one_default},
      {"[[]]", "", one_default},
      {R"([{"Size": 3, "extra": null}])", "", one_default},
      {R"([["a", 0.5, 0.25]])", "",
       [](const List& l) {
         // Elements fill strokeId, x and y by position; size and the fields after it keep their
         // defaults. Eleven elements are the most a stroke takes.
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].strokeId, "a");
         EXPECT_EQ(l[0].x, 0.5f);
         EXPECT_EQ(l[0].y, 0.25f);
         EXPECT_EQ(l[0].size, 8.0f);
       }},
      {"[]", "", [](const List& l) { EXPECT_TRUE(l.empty()); }},
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {"[1]", "invalid type: integer `1`, expected struct BrushStroke"},
      {R"([{}, "a"])", "invalid type: string \"a\", expected struct BrushStroke"},
      {R"([["a",0,0,8,"%",0.7,"#fff",1,0,"round","normal",1]])",
       "invalid length 12, expected fewer elements in array"},
      {R"([["a",0,0,8,"%",0.7,"#fff",1,0,"round","normal"]])", ""},
      {R"([{"size": "8"}])", "invalid type: string \"8\", expected f32"},
      {R"([{"x": null}])", "invalid type: null, expected f32"},
      {R"([{"color": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"shape": "star", "mode": "smudge"}])", "",
       [](const List& l) {
         // Neither name is checked against a known list at this point.
         EXPECT_EQ(l[0].shape, "star");
         EXPECT_EQ(l[0].mode, "smudge");
       }},
  };
  auto reader = [](const qj::Value& v) { return parse_brush_stroke_list(v); };
  // The plus turns the lambda, which captures nothing, into a plain function pointer.
  run<List>(cases, +reader);
  EXPECT_EQ(parse_brush_stroke(*qj::parse("true")).error(),
            "invalid type: boolean `true`, expected struct BrushStroke");
  EXPECT_EQ(parse_brush_stroke(*qj::parse(R"({"opacity": 0.5})"))->opacity, 0.5f);
}

TEST(BrushStrokes, GestureRuns) {
  auto runs = [](const char* json) {
    // Both results are dereferenced unchecked, so the texts passed in must be valid stroke lists.
    return brush_gesture_run_count(*parse_brush_stroke_list(*qj::parse(json)));
  };
  EXPECT_EQ(runs(R"([{"strokeId": "a"}, {"strokeId": "a"}, {"strokeId": "b"}])"), 2u);
  // A run is a stretch of neighbouring strokes with one id. The second "a" comes after "b" and
  // starts a new run, so there are three runs but two ids.
  EXPECT_EQ(runs(R"([{"strokeId": "a"}, {"strokeId": "b"}, {"strokeId": "a"}])"), 3u);
  EXPECT_EQ(runs("[]"), 0u);
}

}  // namespace
