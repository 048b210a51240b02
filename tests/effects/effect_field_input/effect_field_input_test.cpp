/*
 * Runs the effect field input reader over a table of JSON texts and compares its key lookup with
 * the record's own description. The rows go through two readers, one given a copy of a borrowed
 * value and one that consumes the value through the generic `qj::from_value`, so both entries must
 * agree on values and error texts. `expect_defaults` is the common checker for inputs that set
 * nothing.
 */
#include "effects/effect_field_input/effect_field_input.h"

#include <gtest/gtest.h>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = EffectFieldInput;

// The reader consumes its value; the borrowing witness reads a copy.
std::expected<R, std::string> from_copy(const qj::Value& v) {
  return parse_effect_field_input(qj::Value(v));
}
std::expected<R, std::string> engine_owned(qj::Value&& v) {
  return qj::from_value<R>(std::move(v));
}

// Also serves input that carries keys without effect: `Invert` differs in case and is ignored, and
// a null `threshold` means unset, whereas a null `whitePoint` is an error.
void expect_defaults(const R& f) {
  EXPECT_EQ(f.semantic, EffectFieldSemantic::opacity);
  EXPECT_TRUE(std::holds_alternative<SourceAlpha>(f.source.value));
  EXPECT_FALSE(f.invert);
  EXPECT_EQ(f.blackPoint, 0.0f);
  EXPECT_EQ(f.whitePoint, 1.0f);
  EXPECT_EQ(f.blurPx, 0.0f);
  EXPECT_FALSE(f.threshold);
  EXPECT_EQ(f.erodePx, 0.0f);
  EXPECT_EQ(f.dilatePx, 0.0f);
}

TEST(EffectFieldInput, Cases) {
  // An array fills the nine fields in key order and may stop early, but a tenth element is
  // refused. With both `whitePoint` and `invert` malformed, the error for `invert` is reported
  // even though `whitePoint` comes first in the text.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"threshold":null,"Invert":true})", "", expect_defaults},
      {R"({"threshold":0.5})", "", [](const R& f) { EXPECT_EQ(f.threshold, 0.5f); }},
      {R"({"blurPx":3,"erodePx":-2})", "",
       [](const R& f) {
         EXPECT_EQ(f.blurPx, 3.0f);
         EXPECT_EQ(f.erodePx, -2.0f);
       }},
      {R"({"blackPoint":0.8,"whitePoint":0.2})", "",
       [](const R& f) {
         // A black point above the white point is neither swapped nor refused, so users of the
         // record must cope with a reversed range.
         EXPECT_EQ(f.blackPoint, 0.8f);
         EXPECT_EQ(f.whitePoint, 0.2f);
       }},
      {R"({"semantic":{"edge":null},"source":{"kind":"layerMask"}})", "",
       [](const R& f) {
         EXPECT_EQ(f.semantic, EffectFieldSemantic::edge);
         EXPECT_TRUE(std::holds_alternative<LayerMask>(f.source.value));
       }},
      {R"(["height",{"kind":"asset","assetId":"a1"}])", "",
       [](const R& f) {
         EXPECT_EQ(f.semantic, EffectFieldSemantic::height);
         auto* a = std::get_if<EffectFieldSource::Asset>(&f.source.value);
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(a->assetId, "a1");
         EXPECT_FALSE(f.invert);
         EXPECT_FALSE(f.threshold);
         EXPECT_EQ(f.whitePoint, 1.0f);
       }},
      {R"(["depth",["sourceLuminance"],true,0,1,0,null,1,2])", "",
       [](const R& f) {
         EXPECT_TRUE(std::holds_alternative<SourceLuminance>(f.source.value));
         // The null in seventh place leaves the threshold unset and still takes up its slot, so
         // the next two numbers reach `erodePx` and `dilatePx`.
         EXPECT_FALSE(f.threshold);
         EXPECT_EQ(f.dilatePx, 2.0f);
       }},
      {R"(["opacity",{"kind":"sourceAlpha"},false,0,1,0,null,0,0,0])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"blurPx":"3"})", "invalid type: string \"3\", expected f32"},
      {R"({"threshold":"0.5"})", "invalid type: string \"0.5\", expected f32"},
      {R"({"whitePoint":null})", "invalid type: null, expected f32"},
      {R"({"semantic":"Edge"})",
       "unknown variant `Edge`, expected one of `opacity`, `height`, `depth`, `luminance`, `edge`"},
      {R"({"semantic":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"semantic":null})", "invalid type: null, expected string or map"},
      {R"({"semantic":{}})", "invalid value: map, expected map with a single key"},
      {R"({"source":null})",
       "invalid type: null, expected internally tagged enum EffectFieldSource"},
      {R"({"source":{"kind":"image"}})",
       "unknown variant `image`, expected one of `sourceAlpha`, `sourceLuminance`, `layerMask`, "
       "`procedural`, `asset`"},
      {R"({"source":{}})", "missing field `kind`"},
      {R"({"whitePoint":"x","invert":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"null", "invalid type: null, expected struct EffectFieldInput"},
      {"true", "invalid type: boolean `true`, expected struct EffectFieldInput"},
      {"2", "invalid type: integer `2`, expected struct EffectFieldInput"},
      {R"("f")", "invalid type: string \"f\", expected struct EffectFieldInput"},
  };
  record_cases::run<R>(cases, from_copy, engine_owned);
}

// The key table published with the field sources agrees with this record's description.
TEST(EffectFieldInput, KeyTableMatchesDescription) {
  const auto& info = describe(qj::tag<R>{}).info();
  // The sizes must agree first: the loop below walks only the description, so an extra key in the
  // lookup would go unseen.
  ASSERT_EQ(info.fields.size(), effect_field_input_field_count);
  for (size_t i = 0; i < info.fields.size(); ++i)
    EXPECT_EQ(match_effect_field_input_field(info.fields[i].key), i) << info.fields[i].key;
  EXPECT_FALSE(match_effect_field_input_field("Semantic"));
}

}  // namespace
