/*
 * Checks the gradient map record through two readers, parse_gradient_map_parameters and the owning
 * qj::from_value, against one table of JSON texts. Each case names the error text, or leaves it
 * empty and checks the fields. Option names and ranges are not judged at this stage: unknown
 * presets, colour spaces and a strength of -1 are stored as given.
 */
#include "effects/gradient_map/gradient_map_parameters.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = GradientMapParameters;

// Consumes the value it is given, so a case needs a fresh value for this reader.
std::expected<R, std::string> owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// Shared by the empty object, the empty array and the object whose keys are all unknown; "Preset"
// counts as unknown because keys are case-sensitive.
void expect_defaults(const R& p) {
  EXPECT_EQ(p.preset, "duotone");
  EXPECT_TRUE(p.stops.empty());
  EXPECT_EQ(p.smoothing, 1.0f);
  EXPECT_EQ(p.strength, 1.0f);
  EXPECT_EQ(p.colorSpace, "oklab");
  EXPECT_EQ(p.loopMode, "none");
  EXPECT_EQ(p.cycles, 1.0f);
  EXPECT_EQ(p.offset, 0.0f);
  EXPECT_EQ(p.alphaMode, "opacity");
}

TEST(GradientMapParameters, Cases) {
  // Arrays fill the fields in order, and the stops inside them may be arrays too. When several
  // object fields are wrong, the error is that of the alphabetically first key: alphaMode with its
  // 5, and once that is gone colorSpace with its 4, wherever they stand in the text.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"mode":[1,2],"Preset":"x"})", "", expect_defaults},
      {R"({"preset":"custom"})", "",
       [](const R& p) {
         EXPECT_EQ(p.preset, "custom");
         EXPECT_TRUE(p.stops.empty());
       }},
      {R"({"preset":"nope","colorSpace":"lab"})", "",
       [](const R& p) {
         EXPECT_EQ(p.preset, "nope");
         EXPECT_EQ(p.colorSpace, "lab");
       }},
      {R"({"strength":5,"cycles":0})", "",
       [](const R& p) {
         EXPECT_EQ(p.strength, 5.0f);
         EXPECT_EQ(p.cycles, 0.0f);
       }},
      {R"({"strength":-1})", "", [](const R& p) { EXPECT_EQ(p.strength, -1.0f); }},
      {R"(["custom",[[0,"#000"],[1,"#fff",0.5,"smooth"]]])", "",
       [](const R& p) {
         EXPECT_EQ(p.preset, "custom");
         // Stops the check here on a wrong count, since the lines below index the second stop.
         ASSERT_EQ(p.stops.size(), 2u);
         EXPECT_EQ(p.stops[1].alpha, 0.5f);
         EXPECT_EQ(p.stops[1].interp, "smooth");
         EXPECT_EQ(p.alphaMode, "opacity");
       }},
      {R"(["a",[],1,1,"oklab","none",1,0,"opacity",0])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"strength":"1"})", "invalid type: string \"1\", expected f32"},
      {R"({"stops":null})", "invalid type: null, expected a sequence"},
      {R"({"stops":{}})", "invalid type: map, expected a sequence"},
      {R"({"stops":[{"position":0}]})", "missing field `color`"},
      {R"({"preset":null})", "invalid type: null, expected a string"},
      {R"({"strength":"s","stops":1,"smoothing":"m","preset":2,"offset":"o","loopMode":3,)"
       R"("cycles":"c","colorSpace":4,"alphaMode":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"strength":"s","stops":1,"smoothing":"m","preset":2,"offset":"o","loopMode":3,)"
       R"("cycles":"c","colorSpace":4})",
       "invalid type: integer `4`, expected a string"},
      {"null", "invalid type: null, expected struct GradientMapParameters"},
      {"[[]]", "invalid type: sequence, expected a string"},
      {R"("g")", "invalid type: string \"g\", expected struct GradientMapParameters"},
  };
  record_cases::run<R>(cases, parse_gradient_map_parameters, owned);
}

}  // namespace
