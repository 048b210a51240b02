/*
 * Checks how JSON becomes a SelectParameters record, including its nested list of regions. Objects
 * fill fields by name and arrays by position, and fields not given keep their defaults. The table
 * pairs each input with an expected error text, empty on success, and a check of the result, so it
 * fixes both the defaults and the error wording.
 */
#include "effects/select/select_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using record_cases::run;

TEST(SelectParameters, Table) {
  using R = SelectParameters;
  // Shared by "{}" and "[]", so both empty forms must give the same defaults.
  auto is_default = [](const R& r) {
    EXPECT_EQ(r.effectType, "magic_wand");
    EXPECT_EQ(r.tolerance, 32u);
    EXPECT_TRUE(r.contiguous);
    EXPECT_EQ(r.mode, "cutout");
    EXPECT_EQ(r.feather, 0u);
    EXPECT_EQ(r.fillColor, "#ff0000");
    EXPECT_TRUE(r.antiAlias);
    EXPECT_EQ(r.magnetRadius, 10.0);
    EXPECT_EQ(r.edgeSensitivity, 0.5);
    EXPECT_FALSE(r.invert);
    EXPECT_TRUE(r.regions.empty());
    EXPECT_FALSE(r.previewActive);
  };
  // Whole-number fields accept any JSON number, rounding and clamping it: 12.5 gives 13, -1 gives
  // 0 and 5000000000 gives 4294967295. They reject texts and booleans with their own message,
  // "expected numeric value". The f64 fields take an integer such as 3 but report null or a text
  // by its type.
  std::vector<Case<R>> cases = {
      {"{}", "", is_default},
      {"[]", "", is_default},
      {R"({"tolerance": 12.5})", "", [](const R& r) { EXPECT_EQ(r.tolerance, 13u); }},
      {R"({"tolerance": -1})", "", [](const R& r) { EXPECT_EQ(r.tolerance, 0u); }},
      {R"({"tolerance": 5000000000})", "", [](const R& r) { EXPECT_EQ(r.tolerance, 4294967295u); }},
      {R"({"tolerance": "12"})", "expected numeric value"},
      {R"({"feather": true})", "expected numeric value"},
      {R"({"magnetRadius": 3})", "", [](const R& r) { EXPECT_EQ(r.magnetRadius, 3.0); }},
      {R"({"magnetRadius": null})", "invalid type: null, expected f64"},
      {R"({"edgeSensitivity": "0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"regions": null})", "invalid type: null, expected a sequence"},
      {R"({"regions": {}})", "invalid type: map, expected a sequence"},
      {R"({"regions": []})", "", [](const R& r) { EXPECT_TRUE(r.regions.empty()); }},
      {R"({"regions": [{"id": "a"}, {"id": "b", "op": "subtract"}]})", "",
       [](const R& r) {
         // The size is asserted before indexing; a failed ASSERT leaves just this lambda, and the
         // table carries on. The first region gives only an id, so a region's other members may be
         // left out.
         ASSERT_EQ(r.regions.size(), 2u);
         EXPECT_EQ(r.regions[0].id, "a");
         EXPECT_EQ(r.regions[1].op, "subtract");
       }},
      {R"({"regions": [{}, 3]})", "invalid type: integer `3`, expected struct SelectRegion"},
      {R"(["lasso", 10, false, "mask"])", "",
       [](const R& r) {
         // Four elements fill the first four fields and fillColor keeps its default. The record
         // has twelve fields, so the array of thirteen in the next case is refused, even though
         // its first twelve elements have the right types.
         EXPECT_EQ(r.effectType, "lasso");
         EXPECT_EQ(r.tolerance, 10u);
         EXPECT_FALSE(r.contiguous);
         EXPECT_EQ(r.mode, "mask");
         EXPECT_EQ(r.fillColor, "#ff0000");
       }},
      {R"(["a", 1, true, "m", 0, "#f00", true, 1, 1, false, [], false, 1])",
       "invalid length 13, expected fewer elements in array"},
      {R"({"mode": "outline"})", "", [](const R& r) { EXPECT_EQ(r.mode, "outline"); }},
      {R"({"previewActive": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"fillColor": null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct SelectParameters"},
  };
  run<R>(cases, parse_select_parameters);
}

}  // namespace
