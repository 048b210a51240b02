/*
 * Checks how one shape element is read from JSON, alone and as part of a list. A table of inputs
 * with expected errors or field checks goes through two entry points, the named parser and the
 * generic conversion that takes the value by move. A separate test covers lists, where one bad
 * element fails the whole list.
 */
#include "effects/shape_elements/shape.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = Shape;

// Gives the moving conversion a plain function signature, so the table runner can take it next to
// parse_shape.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// The units of position and size are optional and start unset, while the stroke and feather units
// are plain strings that start as "%". That is why a null xUnit is accepted below and a null
// strokeWidthUnit is an error.
void expect_defaults(const R& s) {
  EXPECT_EQ(s.id, "");
  EXPECT_EQ(s.kind, "rectangle");
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_FALSE(s.xUnit);
  EXPECT_EQ(s.y, 0.0f);
  EXPECT_FALSE(s.yUnit);
  EXPECT_EQ(s.width, 0.2f);
  EXPECT_FALSE(s.widthUnit);
  EXPECT_EQ(s.height, 0.2f);
  EXPECT_FALSE(s.heightUnit);
  EXPECT_EQ(s.anchorX, 0.5f);
  EXPECT_EQ(s.anchorY, 0.5f);
  EXPECT_EQ(s.rotation, 0.0f);
  EXPECT_EQ(s.color, "#ffffff");
  EXPECT_EQ(s.opacity, 1.0f);
  EXPECT_TRUE(s.fill);
  EXPECT_EQ(s.strokeWidth, 0.1f);
  EXPECT_EQ(s.strokeWidthUnit, "%");
  EXPECT_EQ(s.feather, 0.0f);
  EXPECT_EQ(s.featherUnit, "%");
  EXPECT_EQ(s.polygonSides, 5u);
  EXPECT_EQ(s.starPoints, 5u);
  EXPECT_EQ(s.starInnerRatio, 0.5f);
}

// The returned check holds its own copy of n, because it runs from the table long after this call
// has ended.
auto sides(uint32_t n) {
  return [n](const R& s) { EXPECT_EQ(s.polygonSides, n); };
}

// Holds a value for each of the 23 fields in declaration order, so moving or adding a field shifts
// what the later slots mean. The null sits in the slot of widthUnit, which may be unset.
const char* full23 =
    R"(["s1","star",1,"px",2,"%",3,null,4,"percent",0,1,45,"#00ff00",0.5,false,2,"px",1,"px",6,7,0.3])";

TEST(Shape, Cases) {
  // Keys match by exact case and unknown ones are ignored, so "Kind" and "strokewidth" leave the
  // defaults. Side counts round and then saturate to 32 bits: 6.4 gives 6, 6.5 gives 7, -2 gives 0
  // and 10000000000 gives 4294967295. With both x and color bad, the color error is the one
  // reported, although x comes first in the text and in the record.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"Kind":"ellipse","strokewidth":9})", "", expect_defaults},
      {R"({"xUnit":null})", "", expect_defaults},
      {R"(["a","ellipse",0.25])", "",
       [](const R& s) {
         EXPECT_EQ(s.id, "a");
         EXPECT_EQ(s.kind, "ellipse");
         EXPECT_EQ(s.x, 0.25f);
         EXPECT_EQ(s.width, 0.2f);
         EXPECT_EQ(s.starInnerRatio, 0.5f);
       }},
      {full23, "",
       [](const R& s) {
         EXPECT_EQ(s.kind, "star");
         EXPECT_EQ(s.xUnit, "px");
         EXPECT_FALSE(s.widthUnit);
         EXPECT_EQ(s.heightUnit, "percent");
         EXPECT_FALSE(s.fill);
         EXPECT_EQ(s.featherUnit, "px");
         EXPECT_EQ(s.polygonSides, 6u);
         EXPECT_EQ(s.starPoints, 7u);
         EXPECT_EQ(s.starInnerRatio, 0.3f);
       }},
      {R"({"polygonSides":6.5})", "", sides(7)},
      {R"({"polygonSides":6.4})", "", sides(6)},
      {R"({"polygonSides":-2})", "", sides(0)},
      {R"({"polygonSides":10000000000})", "", sides(4294967295u)},
      {R"({"x":1})", "", [](const R& s) { EXPECT_EQ(s.x, 1.0f); }},
      {R"({"kind":"hexagon","color":"red"})", "",
       [](const R& s) {
         // Parsing keeps unknown kinds and colour names as they are; it checks only that they are
         // strings.
         EXPECT_EQ(s.kind, "hexagon");
         EXPECT_EQ(s.color, "red");
       }},
      {R"([null])", "invalid type: null, expected a string"},
      {R"({"strokeWidthUnit":null})", "invalid type: null, expected a string"},
      {R"({"xUnit":5})", "invalid type: integer `5`, expected a string"},
      {R"({"polygonSides":"6"})", "expected numeric value"},
      {R"({"polygonSides":null})", "expected numeric value"},
      {R"({"x":"0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"fill":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"x":"a","color":3})", "invalid type: integer `3`, expected a string"},
      {"null", "invalid type: null, expected struct Shape"},
      {"2", "invalid type: integer `2`, expected struct Shape"},
      {R"("s")", "invalid type: string \"s\", expected struct Shape"},
  };
  std::string too_long(full23);
  // Swaps the closing bracket for a comma and adds one more value, which makes a 24-element array,
  // one longer than the record.
  too_long.back() = ',';
  too_long += "1]";
  cases.push_back({too_long, "invalid length 24, expected fewer elements in array"});
  record_cases::run<R>(cases, parse_shape, owned);
}

TEST(Shape, ListFailsAtFirstBadElement) {
  // The second and third elements are both bad in the same field but with different types, so the
  // text shows which one stopped the read: the integer 1, not the string "x".
  auto list = qj::from_value<std::vector<Shape>>(*qj::parse(R"([{},{"fill":1},{"fill":"x"}])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "invalid type: integer `1`, expected a boolean");
  // Elements of one list may mix the object form and the positional array form.
  auto ok = qj::from_value<std::vector<Shape>>(*qj::parse(R"([{"id":"a"},["b"]])"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id, "b");
}

}  // namespace
