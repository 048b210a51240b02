/*
 * Checks the readers for gradient stops and locked sparkle positions, alone and in lists. Both
 * records have two required fields followed by two optional ones, and can be written as an object
 * or as an array. Each table runs through a borrowing and a consuming reader, which must agree.
 * The last test covers the key lookup, which turns a field name into its index.
 */
#include "effects/color_stops/color_stops.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;

// Wraps from_value so that the consuming route has the function shape the table expects.
std::expected<ColorStop, std::string> stop_owned(qj::Value&& v) {
  return qj::from_value<ColorStop>(std::move(v));
}
std::expected<LockedSparklePosition, std::string> sparkle_owned(qj::Value&& v) {
  return qj::from_value<LockedSparklePosition>(std::move(v));
}

TEST(ColorStop, Cases) {
  // One check for four spellings: an optional field may be left out or given as null, in object
  // and array form alike, and reads as unset each time.
  auto bare = [](const ColorStop& s) {
    EXPECT_EQ(s.position, 0.25f);
    EXPECT_EQ(s.color, "#ff0000");
    EXPECT_FALSE(s.alpha);
    EXPECT_FALSE(s.interp);
  };
  // Arrays need at least the two required elements and take four at most, and the message for a
  // short one names the full four. In an object a missing position is reported before a missing
  // color.
  std::vector<Case<ColorStop>> cases = {
      {R"({"position":0.25,"color":"#ff0000"})", "", bare},
      {R"([0.25,"#ff0000"])", "", bare},
      {R"({"position":0.25,"color":"#ff0000","alpha":null,"interp":null})", "", bare},
      {R"([0.25,"#ff0000",null,null])", "", bare},
      {R"([-1,"red",2.5,"wobble"])", "",
       [](const ColorStop& s) {
         // Nothing is limited or looked up: a negative position, an alpha above 1 and an unknown
         // interpolation name are all stored as given.
         EXPECT_EQ(s.position, -1.0f);
         EXPECT_EQ(s.color, "red");
         EXPECT_EQ(s.alpha, 2.5f);
         EXPECT_EQ(s.interp, "wobble");
       }},
      {R"({"position":3,"color":"00ff0080","interp":"easeIn","offset":9,"Position":1})", "",
       [](const ColorStop& s) {
         // Unknown keys are skipped. "Position" with a capital is one of them, so it does not
         // replace the 3.
         EXPECT_EQ(s.position, 3.0f);
         EXPECT_EQ(s.interp, "easeIn");
       }},
      {R"([0.5])", "invalid length 1, expected struct ColorStop with 4 elements"},
      {R"([])", "invalid length 0, expected struct ColorStop with 4 elements"},
      {R"([0,"#000",null,null,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"color":"#fff"})", "missing field `position`"},
      {R"({"position":0})", "missing field `color`"},
      {R"({})", "missing field `position`"},
      {R"({"Position":0.5,"color":"#fff"})", "missing field `position`"},
      // A wrong type is reported before missing fields, in key order.
      {R"({"color":5})", "invalid type: integer `5`, expected a string"},
      {R"({"alpha":"x","color":5,"interp":1,"position":"p"})",
       "invalid type: string \"x\", expected f32"},
      {R"({"position":"0.5","color":"#fff"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"position":0,"color":"#fff","interp":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"position":null,"color":"#fff"})", "invalid type: null, expected f32"},
      {R"("#fff")", "invalid type: string \"#fff\", expected struct ColorStop"},
      {R"(null)", "invalid type: null, expected struct ColorStop"},
  };
  record_cases::run<ColorStop>(cases, parse_color_stop, stop_owned);
}

TEST(ColorStop, Lists) {
  using List = std::vector<ColorStop>;
  // Moves the value into the list parser, so the consuming route is tested and not the borrowing
  // one.
  auto owned = [](qj::Value&& v) { return parse_color_stop_list(std::move(v)); };
  std::vector<Case<List>> cases = {
      {R"([])", "", [](const List& l) { EXPECT_TRUE(l.empty()); }},
      {R"([[0,"#000"],{"position":1,"color":"#fff","alpha":0.5}])", "",
       [](const List& l) {
         // Array and object forms may be mixed within one list, and each stop is read by itself.
         // One bad stop fails the whole list.
         ASSERT_EQ(l.size(), 2u);
         EXPECT_EQ(l[0].color, "#000");
         EXPECT_EQ(l[1].position, 1.0f);
         EXPECT_EQ(l[1].alpha, 0.5f);
       }},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([[0,"#000"],5])", "invalid type: integer `5`, expected struct ColorStop"},
      {R"([[0,"#000"],{"position":1}])", "missing field `color`"},
  };
  // The lambda is cast to the reader's pointer type because the borrowing argument beside it is an
  // overloaded name that is resolved against its own parameter type.
  record_cases::run<List>(cases, parse_color_stop_list,
                          static_cast<record_cases::OwnedReader<List>>(owned));
}

TEST(LockedSparklePosition, Cases) {
  std::vector<Case<LockedSparklePosition>> cases = {
      {R"({"x":1,"y":2})", "",
       [](const LockedSparklePosition& p) {
         EXPECT_EQ(p.x, 1.0f);
         EXPECT_EQ(p.y, 2.0f);
         EXPECT_FALSE(p.uSize);
         EXPECT_FALSE(p.uIntensity);
       }},
      // The snapshot command's own output form reads back to the same record.
      {R"({"x":0.5,"y":0.25,"uSize":null,"uIntensity":0.75})", "",
       [](const LockedSparklePosition& p) {
         EXPECT_EQ(p.y, 0.25f);
         // The null has to come back as unset and not as size 0.
         EXPECT_FALSE(p.uSize);
         EXPECT_EQ(p.uIntensity, 0.75f);
       }},
      {R"([0.5,0.25,3])", "", [](const LockedSparklePosition& p) { EXPECT_EQ(p.uSize, 3.0f); }},
      {R"([0.5])", "invalid length 1, expected struct LockedSparklePosition with 4 elements"},
      {R"([1,2,3,4,5])", "invalid length 5, expected fewer elements in array"},
      {R"({"y":1})", "missing field `x`"},
      {R"({"x":1})", "missing field `y`"},
      {R"({"x":1,"y":2,"uSize":"big"})", "invalid type: string \"big\", expected f32"},
      {R"(true)", "invalid type: boolean `true`, expected struct LockedSparklePosition"},
  };
  // The limits match those of the stops: fewer than two elements or more than four are refused,
  // and x is reported missing before y.
  record_cases::run<LockedSparklePosition>(cases, parse_locked_sparkle_position, sparkle_owned);

  auto list = parse_locked_sparkle_position_list(*qj::parse(R"([{"x":1,"y":2},[3,4]])"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The second position comes from the array form, so this also shows that its two elements land
  // in x and y.
  EXPECT_EQ((*list)[1].y, 4.0f);
  EXPECT_EQ(parse_locked_sparkle_position_list(*qj::parse("7")).error(),
            "invalid type: integer `7`, expected a sequence");
  // An element of the wrong type is named by the record it should have been; a value that is no
  // list at all is reported as a missing sequence.
  EXPECT_EQ(parse_locked_sparkle_position_list(*qj::parse(R"([1])")).error(),
            "invalid type: integer `1`, expected struct LockedSparklePosition");
}

TEST(ColorStop, KeyTables) {
  // The index is the field's place in the array form, 0 to 3.
  EXPECT_EQ(match_color_stop_field("position"), 0u);
  EXPECT_EQ(match_color_stop_field("color"), 1u);
  EXPECT_EQ(match_color_stop_field("alpha"), 2u);
  EXPECT_EQ(match_color_stop_field("interp"), 3u);
  // 4, one past the last field, means that no field matched. Names must match exactly, so a
  // different case or an empty name ends up here.
  EXPECT_EQ(match_color_stop_field("Position"), 4u);
  EXPECT_EQ(match_color_stop_field(""), 4u);
  EXPECT_EQ(match_locked_sparkle_position_field("x"), 0u);
  EXPECT_EQ(match_locked_sparkle_position_field("uIntensity"), 3u);
  EXPECT_EQ(match_locked_sparkle_position_field("usize"), 4u);
}

}  // namespace
