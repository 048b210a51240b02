/*
 * Checks how JSON becomes a ColorReplaceParameters record. One table of texts goes through a
 * borrowing and a consuming reader, which must give the same records and error texts. Whole-number
 * fields are lenient about fractions and range, while seeds, flags and names insist on their JSON
 * type.
 */
#include "effects/color_replace/color_replace_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = ColorReplaceParameters;

std::expected<R, std::string> borrowed(const qj::Value& v) {
  return parse_color_replace_parameters(v);
}
// Passing the value on with move selects the parser's rvalue overload; without it the table would
// test the borrowing one twice.
std::expected<R, std::string> owned(qj::Value&& v) {
  return parse_color_replace_parameters(std::move(v));
}

void expect_defaults(const R& p) {
  EXPECT_EQ(p.seedX, 0.5);
  EXPECT_EQ(p.seedY, 0.5);
  EXPECT_EQ(p.tolerance, 32u);
  EXPECT_TRUE(p.contiguous);
  EXPECT_EQ(p.feather, 0u);
  EXPECT_EQ(p.mode, "solid");
  EXPECT_EQ(p.replaceColor, "#ff0000");
  EXPECT_EQ(p.hueShift, 0.0);
  EXPECT_TRUE(p.preserveLuminance);
  EXPECT_FALSE(p.hasSeed);
}

// Builds a check for one expected tolerance. n is captured by value because the check runs long
// after this call has returned.
auto tolerance(uint32_t n) {
  return [n](const R& p) { EXPECT_EQ(p.tolerance, n); };
}

TEST(ColorReplaceParameters, Cases) {
  // A record takes up to ten array elements. When several fields have a wrong type, the first key
  // in sorted order is reported: seedX before tolerance, although the text has them the other way
  // round.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"effectType":"color_replace","SeedX":0,"hueshift":9})", "", expect_defaults},
      {R"([0.25,0.75])", "",
       [](const R& p) {
         EXPECT_EQ(p.seedX, 0.25);
         EXPECT_EQ(p.seedY, 0.75);
         EXPECT_EQ(p.tolerance, 32u);
         // Giving coordinates does not mark the seed as set; hasSeed is a field of its own and
         // must be sent as true.
         EXPECT_FALSE(p.hasSeed);
       }},
      {R"([0,1,10,false,3,"hue_shift","#00ff00",90,false,true])", "",
       [](const R& p) {
         // With all ten elements present each field is set by position, and hasSeed comes last.
         EXPECT_EQ(p.tolerance, 10u);
         EXPECT_FALSE(p.contiguous);
         EXPECT_EQ(p.feather, 3u);
         EXPECT_EQ(p.mode, "hue_shift");
         EXPECT_EQ(p.hueShift, 90.0);
         EXPECT_FALSE(p.preserveLuminance);
         EXPECT_TRUE(p.hasSeed);
       }},
      {R"({"tolerance":40.5})", "", tolerance(41)},
      {R"({"tolerance":40.4})", "", tolerance(40)},
      {R"({"tolerance":-3})", "", tolerance(0)},
      {R"({"tolerance":5000000000})", "", tolerance(4294967295u)},
      {R"({"seedX":1})", "", [](const R& p) { EXPECT_EQ(p.seedX, 1.0); }},
      {R"({"mode":"sepia","replaceColor":"red"})", "",
       [](const R& p) {
         // Unknown modes and colour names are kept as text. The effect decides later what they
         // mean.
         EXPECT_EQ(p.mode, "sepia");
         EXPECT_EQ(p.replaceColor, "red");
       }},
      {R"([0,1,10,false,3,"solid","#00ff00",90,false,true,0])",
       "invalid length 11, expected fewer elements in array"},
      {R"({"tolerance":"40"})", "expected numeric value"},
      {R"({"tolerance":null})", "expected numeric value"},
      {R"({"feather":true})", "expected numeric value"},
      {R"({"seedX":"0.3"})", "invalid type: string \"0.3\", expected f64"},
      {R"({"contiguous":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mode":2})", "invalid type: integer `2`, expected a string"},
      {R"({"tolerance":"b","seedX":"a"})", "invalid type: string \"a\", expected f64"},
      {"null", "invalid type: null, expected struct ColorReplaceParameters"},
      {"0", "invalid type: integer `0`, expected struct ColorReplaceParameters"},
      {R"("c")", "invalid type: string \"c\", expected struct ColorReplaceParameters"},
  };
  record_cases::run<R>(cases, borrowed, owned);
}

}  // namespace
