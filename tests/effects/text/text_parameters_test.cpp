/*
 * Checks how JSON becomes text parameters: which defaults fill the gaps, how numbers are
 * converted, and which message a wrong type or length produces. The table pairs each input with an
 * expected error, or with a checker for the parsed record when the error is empty. It is handed to
 * a shared runner together with two parsers, one reading the source text and one consuming an
 * already built JSON value.
 */
#include "effects/text/text_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = TextParameters;

// Takes the value by rvalue reference and moves it on, so the caller's value is given up to the
// conversion.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// Serves inputs that set nothing. The floats can be compared exactly because each default is the
// same literal on both sides.
void expect_defaults(const R& p) {
  EXPECT_EQ(p.text, "");
  EXPECT_EQ(p.fontFamily, "");
  EXPECT_EQ(p.fontSizePx, 64.0f);
  EXPECT_EQ(p.fontSizeUnit, "px");
  EXPECT_EQ(p.tracking, 0.0f);
  EXPECT_FALSE(p.italic);
  EXPECT_EQ(p.weight, 400u);
  EXPECT_EQ(p.color, "#FFFFFF");
  EXPECT_EQ(p.anchor, "center");
  EXPECT_EQ(p.lineHeight, 1.2f);
  EXPECT_EQ(p.letterCase, "none");
  EXPECT_FALSE(p.underline);
  EXPECT_FALSE(p.strikethrough);
  EXPECT_EQ(p.baselineShift, 0.0f);
  EXPECT_EQ(p.textAlign, "left");
  EXPECT_EQ(p.typewriter, 1.0f);
  EXPECT_EQ(p.scrollAxis, "none");
  EXPECT_EQ(p.scrollPhase, 0.0f);
  EXPECT_EQ(p.transform.translate.x, 0.5f);
  EXPECT_EQ(p.transform.translate.y, 0.5f);
  EXPECT_EQ(p.transform.rotate, 0.0f);
  EXPECT_EQ(p.transform.scale.x, 1.0f);
  EXPECT_EQ(p.transform.scale.y, 1.0f);
  EXPECT_EQ(p.transform.anchor.x, 0.5f);
  EXPECT_EQ(p.transform.anchor.y, 0.5f);
  EXPECT_FALSE(p.lockAspect);
}

// Captures the number by value, since the returned checker outlives this call.
auto weight(uint32_t n) {
  return [n](const R& p) { EXPECT_EQ(p.weight, n); };
}

// A record may also be given as an array, with values matched to fields by position. These are all
// 20 fields in order; the two literals join into one string.
const char* full20 =
    R"(["Hi","Inter",48,"%",1,true,700,"#000","top-left",1.5,"upper",true,true,2,"right",)"
    R"(0.5,"horizontal",0.25,{"translate":[0,1],"rotate":45,"scale":[2,2],"anchor":[0,0]},true])";

TEST(TextParameters, Cases) {
  std::string full21(full20);
  // Replaces the closing bracket with a comma and adds a 21st element, one more than the record
  // has.
  full21.back() = ',';
  full21 += "0]";
  // Misspelt or differently cased keys are ignored. Weights are rounded and clamped to 32 unsigned
  // bits: 650.5 gives 651, -100 gives 0 and 5000000000 gives 4294967295. In the case with two bad
  // fields, the colour's error is reported although the weight comes first.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"Text":"x","WEIGHT":1})", "", expect_defaults},
      {R"(["Hello","Inter"])", "",
       [](const R& p) {
         // A short array fills the leading fields and leaves the rest at their defaults.
         EXPECT_EQ(p.text, "Hello");
         EXPECT_EQ(p.fontFamily, "Inter");
         EXPECT_EQ(p.fontSizePx, 64.0f);
         EXPECT_FALSE(p.lockAspect);
       }},
      {full20, "",
       [](const R& p) {
         EXPECT_EQ(p.fontSizeUnit, "%");
         EXPECT_TRUE(p.italic);
         EXPECT_EQ(p.weight, 700u);
         EXPECT_EQ(p.anchor, "top-left");
         EXPECT_EQ(p.scrollAxis, "horizontal");
         EXPECT_EQ(p.transform.translate.y, 1.0f);
         EXPECT_EQ(p.transform.rotate, 45.0f);
         EXPECT_TRUE(p.lockAspect);
       }},
      {full21, "invalid length 21, expected fewer elements in array"},
      {R"({"weight":700})", "", weight(700)},
      {R"({"weight":650.5})", "", weight(651)},
      {R"({"weight":-100})", "", weight(0)},
      {R"({"weight":5000000000})", "", weight(4294967295u)},
      {R"({"fontSizePx":48})", "", [](const R& p) { EXPECT_EQ(p.fontSizePx, 48.0f); }},
      {R"({"anchor":"middle","letterCase":"small-caps","scrollAxis":"diagonal"})", "",
       [](const R& p) {
         // Unknown option names are kept as written, not rejected; the layout decides what they
         // fall back to.
         EXPECT_EQ(p.anchor, "middle");
         EXPECT_EQ(p.letterCase, "small-caps");
         EXPECT_EQ(p.scrollAxis, "diagonal");
       }},
      {R"({"weight":"700"})", "expected numeric value"},
      {R"({"weight":null})", "expected numeric value"},
      {R"({"fontSizePx":"48"})", "invalid type: string \"48\", expected f32"},
      {R"({"italic":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"color":16777215})", "invalid type: integer `16777215`, expected a string"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"transform":{"translate":[0.5,0.5]}})", "missing field `rotate`"},
      {R"({"transform":[[0.5,0.5],0,[1,1]]})",
       "invalid length 3, expected struct Transform with 4 elements"},
      {R"({"transform":"center"})", "invalid type: string \"center\", expected struct Transform"},
      {R"({"weight":"bold","color":1})", "invalid type: integer `1`, expected a string"},
      {"null", "invalid type: null, expected struct TextParameters"},
      {"12", "invalid type: integer `12`, expected struct TextParameters"},
      {R"("t")", "invalid type: string \"t\", expected struct TextParameters"},
  };
  record_cases::run<R>(cases, parse_text_parameters, owned);
}

}  // namespace
