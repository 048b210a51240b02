/*
 * Pins how selection regions and their points are read from JSON. The two tables run through
 * `record_cases::run`, which reads each text with a borrowing and an owning reader and demands the
 * same outcome from both before looking at the expected one. Regions fall back to defaults for
 * absent fields, whereas points require both coordinates. A final test reads a whole list to fix
 * which error surfaces when several elements are bad.
 */
#include "effects/smart_mask/selection_regions.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;

// Gives `from_value` the signature of an owning reader. `v` is a named variable and so needs the
// explicit move. `run` passes a copy of the value here, so the borrowed original stays intact.
template <class T>
std::expected<T, std::string> owned(qj::Value&& v) {
  return qj::from_value<T>(std::move(v));
}

// Covers all eight fields and has the shape of a check function, so the table can name it
// directly.
void expect_default_region(const SelectRegion& r) {
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.op, "add");
  EXPECT_EQ(r.regionType, "wand");
  EXPECT_TRUE(r.points.empty());
  EXPECT_EQ(r.seedX, 0.5);
  EXPECT_EQ(r.seedY, 0.5);
  EXPECT_EQ(r.tolerance, 32u);
  EXPECT_TRUE(r.contiguous);
}

auto tolerance(uint32_t n) {
  // `n` is captured by value because the check runs long after this call has returned.
  return [n](const SelectRegion& r) { EXPECT_EQ(r.tolerance, n); };
}

TEST(SelectRegion, Cases) {
  // Keys match by exact case, so `Op` and `seedx` are skipped as unknown and their wrongly typed
  // values do no harm. Tolerance rounds and saturates: 12.5 gives 13, -4 gives 0 and 5000000000
  // gives 4294967295. `seedX` is not limited and keeps 2. An absent field takes its default, but
  // an explicit null is an error.
  std::vector<Case<SelectRegion>> cases = {
      {"{}", "", expect_default_region},
      {"[]", "", expect_default_region},
      {R"({"Op":1,"seedx":"a"})", "", expect_default_region},
      {R"(["r1"])", "",
       [](const SelectRegion& r) {
         EXPECT_EQ(r.id, "r1");
         EXPECT_EQ(r.op, "add");
       }},
      {R"({"op":"remove","regionType":"lasso"})", "",
       [](const SelectRegion& r) {
         EXPECT_EQ(r.op, "remove");
         EXPECT_EQ(r.regionType, "lasso");
       }},
      {R"({"regionType":"polygon","points":[{"x":0,"y":1,"z":5},[0.5,0.25]]})", "",
       [](const SelectRegion& r) {
         // The size must be asserted before the elements are indexed. One list may mix object
         // points, where the extra `z` is ignored, with array points.
         ASSERT_EQ(r.points.size(), 2u);
         EXPECT_EQ(r.points[0].y, 1.0);
         EXPECT_EQ(r.points[1].x, 0.5);
         EXPECT_EQ(r.points[1].y, 0.25);
       }},
      {R"({"tolerance":12.5})", "", tolerance(13)},
      {R"({"tolerance":-4})", "", tolerance(0)},
      {R"({"tolerance":5000000000})", "", tolerance(4294967295u)},
      {R"({"seedX":2})", "", [](const SelectRegion& r) { EXPECT_EQ(r.seedX, 2.0); }},
      {R"(["a","add","wand",[],0.5,0.5,32,true,0])",
       "invalid length 9, expected fewer elements in array"},
      {R"({"op":null})", "invalid type: null, expected a string"},
      {R"({"tolerance":"20"})", "expected numeric value"},
      {R"({"seedX":"0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"contiguous":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"points":null})", "invalid type: null, expected a sequence"},
      {R"({"points":[{"y":1}]})", "missing field `x`"},
      {R"({"points":["p"]})", "invalid type: string \"p\", expected struct Point"},
      {R"({"op":1,"tolerance":"x"})", "invalid type: integer `1`, expected a string"},
      {R"("r")", "invalid type: string \"r\", expected struct SelectRegion"},
      {"3", "invalid type: integer `3`, expected struct SelectRegion"},
  };
  record_cases::run<SelectRegion>(cases, parse_select_region, owned<SelectRegion>);
}

TEST(Point, Cases) {
  // Neither coordinate has a default. With both missing, `x` is the one reported. An array must
  // hold exactly two numbers, and too few and too many give different messages.
  std::vector<Case<Point>> cases = {
      {R"([0.25,0.75])", "",
       [](const Point& p) {
         EXPECT_EQ(p.x, 0.25);
         EXPECT_EQ(p.y, 0.75);
       }},
      {R"({"x":1,"y":2,"extra":true})", "", [](const Point& p) { EXPECT_EQ(p.y, 2.0); }},
      {R"({"y":1})", "missing field `x`"},
      {R"({"x":1})", "missing field `y`"},
      {R"({})", "missing field `x`"},
      {R"([])", "invalid length 0, expected struct Point with 2 elements"},
      {R"([1])", "invalid length 1, expected struct Point with 2 elements"},
      {R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {R"({"x":"1","y":2})", "invalid type: string \"1\", expected f64"},
      {R"("p")", "invalid type: string \"p\", expected struct Point"},
      {"1", "invalid type: integer `1`, expected struct Point"},
  };
  record_cases::run<Point>(cases, parse_point, owned<Point>);
}

TEST(SelectRegion, ListFailsAtFirstBadElement) {
  // The second and the third element are both bad. The error must be the second one's, a point
  // with a single number, and it reaches the caller without any mention of the position in the
  // list.
  auto list =
      qj::from_value<std::vector<SelectRegion>>(*qj::parse(R"([{},{"points":[[1]]},{"op":1}])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "invalid length 1, expected struct Point with 2 elements");
}

}  // namespace
