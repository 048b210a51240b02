/*
 * Checks how JSON becomes a SmartMaskParameters record with its nested regions and prompts, and
 * which error text a bad document gives. Each table row pairs a JSON text with a check on the
 * parsed record or with the expected error. Every table goes to record_cases::run with two
 * readers, the parse function and owned(), which consumes its value. The rows pin field order,
 * defaults and messages together, so adding or moving a field affects several of them.
 */
#include "smart_mask/smart_mask_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/shared/enumerations.h"
#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using namespace quorvane::smart_mask;
using record_cases::Case;
using R = SmartMaskParameters;

template <class T>
std::expected<T, std::string> owned(qj::Value&& v) {
  // A named rvalue reference is itself an lvalue, so std::move is needed to hand the value on as
  // one that may be consumed.
  return qj::from_value<T>(std::move(v));
}

// Shared by the rows for an empty object, an empty array, unknown keys and a null optional, which
// must all give the same record. The fields are listed in the order in which the array form reads
// them.
void expect_defaults(const R& p) {
  EXPECT_FALSE(p.modelId);
  EXPECT_FALSE(p.samModelId);
  EXPECT_FALSE(p.assetId);
  EXPECT_FALSE(p.autoRegenerate);
  EXPECT_FALSE(p.lastCacheKey);
  EXPECT_EQ(p.mode, "cutout");
  EXPECT_EQ(p.inactiveBehavior, "passthrough");
  EXPECT_EQ(p.polarity, SmartMaskPolarity::foreground);
  EXPECT_EQ(p.threshold, 0.5f);
  EXPECT_EQ(p.softness, 0.1f);
  EXPECT_EQ(p.featherPx, 1.0f);
  EXPECT_EQ(p.cleanupRadiusPx, 0.0f);
  EXPECT_EQ(p.fillColor, "#ff0000");
  EXPECT_FALSE(p.invert);
  EXPECT_EQ(p.regionMode, SmartMaskRegionMode::all);
  EXPECT_TRUE(p.regions.empty());
  EXPECT_TRUE(p.samPrompts.empty());
}

TEST(SmartMaskParameters, Cases) {
  // Keys match exactly, so "Mode", "mode " and "modelid" are skipped whatever their type. Null is
  // accepted for modelId, which is optional, but refused for mode, regions and the enumerations.
  // The array form is positional and may stop early, but 18 values are one more than the record's
  // 17 fields.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"Mode":1,"mode ":2,"modelid":3})", "", expect_defaults},
      {R"({"modelId":null})", "", expect_defaults},
      {R"(["a","b","c"])", "",
       [](const R& p) {
         // Three values fill the first three fields by position; mode, the sixth, keeps its
         // default.
         EXPECT_EQ(p.modelId, "a");
         EXPECT_EQ(p.samModelId, "b");
         EXPECT_EQ(p.assetId, "c");
         EXPECT_EQ(p.mode, "cutout");
       }},
      {R"({"modelId":""})", "", [](const R& p) { EXPECT_EQ(p.modelId, ""); }},
      {R"({"regionMode":{"sam":null},"polarity":"background"})", "",
       [](const R& p) {
         // An enumeration may be written as a string or as a map with a single key whose value is
         // null.
         EXPECT_EQ(p.regionMode, SmartMaskRegionMode::sam);
         EXPECT_EQ(p.polarity, SmartMaskPolarity::background);
       }},
      {R"({"threshold":2,"softness":-1,"featherPx":1e300})", "",
       [](const R& p) {
         // Parsing does not clamp: 2 and -1 are kept, and shaping limits them to 0..1 later. 1e300
         // does not fit a float and becomes infinity, which the feather kernel treats as its
         // widest setting.
         EXPECT_EQ(p.threshold, 2.0f);
         EXPECT_EQ(p.softness, -1.0f);
         EXPECT_TRUE(std::isinf(p.featherPx) && p.featherPx > 0);
       }},
      {R"({"regions":[{"seedX":0.25},["r","subtract",0.1,0.2]],"samPrompts":[{"op":"subtract","x":0.5,"y":0.5,"label":1}]})",
       "",
       [](const R& p) {
         // The sizes are asserted before indexing. The first region is an object with gaps, the
         // second an array read as id, op, seedX, seedY.
         ASSERT_EQ(p.regions.size(), 2u);
         EXPECT_EQ(p.regions[0].id, "");
         EXPECT_EQ(p.regions[0].op, SmartMaskPromptOp::add);
         EXPECT_EQ(p.regions[0].seedX, 0.25f);
         EXPECT_EQ(p.regions[0].seedY, 0.0f);
         EXPECT_EQ(p.regions[1].id, "r");
         EXPECT_EQ(p.regions[1].op, SmartMaskPromptOp::subtract);
         EXPECT_EQ(p.regions[1].seedY, 0.2f);
         // The prompt carries an unknown "label" key, which is ignored just as at the top level.
         ASSERT_EQ(p.samPrompts.size(), 1u);
         EXPECT_EQ(p.samPrompts[0].id, "");
         EXPECT_EQ(p.samPrompts[0].op, SmartMaskPromptOp::subtract);
         EXPECT_EQ(p.samPrompts[0].x, 0.5f);
       }},
      {"[null,null,null,false,null,\"cutout\",\"passthrough\",\"foreground\",0.5,0.1,1,0,"
       "\"#ff0000\",false,\"all\",[],[],1]",
       "invalid length 18, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SmartMaskParameters"},
      {R"("m")", "invalid type: string \"m\", expected struct SmartMaskParameters"},
      {"7", "invalid type: integer `7`, expected struct SmartMaskParameters"},
      {R"({"modelId":7})", "invalid type: integer `7`, expected a string"},
      {R"({"mode":null})", "invalid type: null, expected a string"},
      {R"({"regions":null})", "invalid type: null, expected a sequence"},
      {R"({"samPrompts":{}})", "invalid type: map, expected a sequence"},
      {R"({"regionMode":"SAM"})", "unknown variant `SAM`, expected one of `all`, `click`, `sam`"},
      {R"({"regionMode":{"sam":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"regionMode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"regionMode":{"all":null,"sam":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"regionMode":null})", "invalid type: null, expected string or map"},
      {R"({"polarity":"fg"})", "unknown variant `fg`, expected `foreground` or `background`"},
      {R"({"polarity":0})", "invalid type: integer `0`, expected string or map"},
      {R"({"threshold":"0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"invert":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mode":5,"threshold":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"regions":["r"]})", "invalid type: string \"r\", expected struct SmartMaskRegion"},
      {R"({"regions":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"({"regions":[["r","add",0,0,1]]})", "invalid length 5, expected fewer elements in array"},
      {R"({"regions":[{"op":"remove"}]})",
       "unknown variant `remove`, expected `add` or `subtract`"},
      {R"({"samPrompts":[1]})", "invalid type: integer `1`, expected struct SmartMaskSamPrompt"},
      {R"({"samPrompts":[{"x":"0.5"}]})", "invalid type: string \"0.5\", expected f32"},
  };
  // Both readers must agree on each row. Where mode and threshold are both bad, only the error for
  // mode is reported.
  record_cases::run<R>(cases, parse_smart_mask_parameters, owned<R>);
}

TEST(SmartMaskParameters, NestedReadersAndLists) {
  // The nested readers follow the same rules when called directly, with the same messages as
  // inside a full record.
  std::vector<Case<SmartMaskRegion>> regions = {
      {R"({"seedX":0.25})", "", [](const SmartMaskRegion& r) { EXPECT_EQ(r.seedX, 0.25f); }},
      {R"(["id","subtract",0.1,0.2])", "",
       [](const SmartMaskRegion& r) { EXPECT_EQ(r.op, SmartMaskPromptOp::subtract); }},
      {R"(["id","subtract",0.1,0.2,0])", "invalid length 5, expected fewer elements in array"},
      {R"("r")", "invalid type: string \"r\", expected struct SmartMaskRegion"},
  };
  record_cases::run<SmartMaskRegion>(regions, parse_smart_mask_region, owned<SmartMaskRegion>);
  std::vector<Case<SmartMaskSamPrompt>> prompts = {
      {R"({"op":"subtract","x":0.5,"y":0.5,"extra":[1]})", "",
       [](const SmartMaskSamPrompt& p) {
         // A missing id reads as empty text, and the unknown "extra" key is skipped along with the
         // array it holds.
         EXPECT_EQ(p.id, "");
         EXPECT_EQ(p.y, 0.5f);
       }},
      {R"({"op":{"add":null}})", "",
       [](const SmartMaskSamPrompt& p) { EXPECT_EQ(p.op, SmartMaskPromptOp::add); }},
      {"null", "invalid type: null, expected struct SmartMaskSamPrompt"},
  };
  record_cases::run<SmartMaskSamPrompt>(prompts, parse_smart_mask_sam_prompt,
                                        owned<SmartMaskSamPrompt>);

  // Null is an error here and not an empty list; only [] gives an empty one.
  EXPECT_EQ(parse_smart_mask_region_list(*qj::parse("null")).error(),
            "invalid type: null, expected a sequence");
  EXPECT_TRUE(parse_smart_mask_region_list(*qj::parse("[]"))->empty());
  // The first element is valid, as {} takes the defaults; the second one's error fails the whole
  // list and carries no index.
  EXPECT_EQ(parse_smart_mask_sam_prompt_list(*qj::parse(R"([{},{"op":"x"}])")).error(),
            "unknown variant `x`, expected `add` or `subtract`");
  auto list = parse_smart_mask_sam_prompt_list(*qj::parse(R"([{"id":"a"},["b"]])"));
  ASSERT_TRUE(list) << list.error();
  // Object and array elements may be mixed within one list.
  EXPECT_EQ((*list)[1].id, "b");
}

}  // namespace
