// The lists inside effect parameters that the project readers pass through: smart-mask
// regions and prompts, puppet-warp pins and gradient colour stops.
#include <gtest/gtest.h>

#include "effects/color_stops/color_stops.h"
#include "effects/puppet_warp/puppet_warp_parameters.h"
#include "project_forms.h"
#include "smart_mask/smart_mask_parameters.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::effects;
using namespace quorvane::smart_mask;

// A case holds the JSON text, the expected error ("" when the read succeeds), three further
// strings and, last, a check that receives the value read.
template <class T>
using Cases = std::vector<pf::Case<T>>;

// An element may be an object or an array. Members left out of either form take their defaults,
// but an array with more elements than the record has members is refused.
TEST(EffectLists, SmartMaskRegionsAndPrompts) {
  pf::run<std::vector<SmartMaskRegion>>(
      Cases<std::vector<SmartMaskRegion>>{
          {"[]", ""},
          {R"([{},[],["r","subtract",0.25],{"op":{"subtract":null},"label":1}])", "", "", "", "",
           [](const std::vector<SmartMaskRegion>& r) {
             // Comparing the written text covers every member the writer emits, so `{}` must match
             // a default-constructed region.
             EXPECT_EQ(qj::to_text(r[0]), qj::to_text(SmartMaskRegion{}));
             // Arrays fill members by position: 0.25 is the third element and lands in seedX,
             // while seedY lies past the end and stays 0.
             EXPECT_EQ(r[2].seedX, 0.25f);
             EXPECT_EQ(r[2].seedY, 0.0f);
             // An enumeration may also be written as an object whose one key is the name and whose
             // value is null. The numeric label beside it causes no error.
             EXPECT_EQ(r[3].op, SmartMaskPromptOp::subtract);
           }},
          {"null", "invalid type: null, expected a sequence"},
          {R"([["r","add",0,0,1]])", "invalid length 5, expected fewer elements in array"},
          {R"([{"op":"Add"}])", "unknown variant `Add`, expected `add` or `subtract`"},
          {R"([{"seedX":"0.5"}])", "invalid type: string \"0.5\", expected f32"},
          {"[1]", "invalid type: integer `1`, expected struct SmartMaskRegion"},
      },
      pf::values);
  pf::run<std::vector<SmartMaskSamPrompt>>(
      Cases<std::vector<SmartMaskSamPrompt>>{
          {R"([{"x":3}])", "", "", "", "",
           [](const std::vector<SmartMaskSamPrompt>& p) { EXPECT_EQ(p[0].x, 3.0f); }},
          {R"(["p"])", "invalid type: string \"p\", expected struct SmartMaskSamPrompt"},
      },
      pf::values);
}

TEST(EffectLists, PuppetPins) {
  pf::run<std::vector<PuppetPin>>(
      Cases<std::vector<PuppetPin>>{
          {R"([{},["p",0.1,0.2]])", "", "", "", "",
           [](const std::vector<PuppetPin>& p) {
             // The empty object shows the defaults, which are not all zero: a pin rests at 0.5.
             EXPECT_EQ(p[0].rotationMode, "manual");
             EXPECT_EQ(p[0].restX, 0.5f);
             EXPECT_EQ(p[1].restY, 0.2f);
             // The array stops after three elements, so x takes its default of 0.5 and does not
             // follow the rest position given.
             EXPECT_EQ(p[1].x, 0.5f);
           }},
          {R"([["p",0,0,0,0,0,"auto",0,false,1]])",
           "invalid length 10, expected fewer elements in array"},
          {R"([{"fixed":1}])", "invalid type: integer `1`, expected a boolean"},
          {"[null]", "invalid type: null, expected struct PuppetPin"},
      },
      pf::values);
}

// Position and color are required, so `{}` fails on position first. The array form needs all four
// elements, even though alpha and interp may be null.
TEST(EffectLists, ColorStops) {
  pf::run<std::vector<ColorStop>>(
      Cases<std::vector<ColorStop>>{
          {R"([{"position":1,"color":"#fff","alpha":null,"interp":null,"label":"x"}])", "", "", "",
           "",
           [](const std::vector<ColorStop>& s) {
             EXPECT_EQ(s[0].position, 1.0f);
             // A null alpha or interp leaves the optional empty.
             EXPECT_FALSE(s[0].alpha || s[0].interp);
           }},
          {R"([{"color":"#fff"}])", "missing field `position`"},
          {R"([{"position":0}])", "missing field `color`"},
          {"[{}]", "missing field `position`"},
          {"[[0.5]]", "invalid length 1, expected struct ColorStop with 4 elements"},
          {"[[]]", "invalid length 0, expected struct ColorStop with 4 elements"},
          {R"([[0,"#fff",1,"linear",0]])", "invalid length 5, expected fewer elements in array"},
      },
      pf::values);
}

}  // namespace
