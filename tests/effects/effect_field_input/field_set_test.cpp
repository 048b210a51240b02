/*
 * Checks how requested fields are resolved against an effect's JSON parameters and a two-pixel
 * RGBA frame, for absent, malformed, asset-backed and overridden inputs.
 */
#include "effects/effect_field_input/field_set.h"

#include <gtest/gtest.h>

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FieldSet, DefaultsOptionalsAndMalformedInputs) {
  const Bytes white = {255, 255, 255, 255, 255, 255, 255, 255};
  // The last member marks a request as optional. This one is false, so the field is resolved
  // although the parameters are empty; the optional one below yields neither field nor warning.
  const std::vector<EffectFieldRequest> caster = {{"casterField", FieldSemantic::opacity, false}};
  auto set = resolve_field_set("long_shadow", caster, json::Value::object(), white, 2, 1);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->fields.at("casterField").mask.bytes, (Bytes{0, 0}));

  const std::vector<EffectFieldRequest> optional = {{"regionField", FieldSemantic::opacity, true}};
  set = resolve_field_set("glow", optional, json::Value::object(), white, 2, 1);
  EXPECT_TRUE(set->fields.empty() && set->warnings.empty());

  json::Value params = {{"regionField", 5}};
  auto bad = resolve_field_set("glow", optional, params, white, 2, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid glow field input `regionField`: ")) << bad.error();

  params = {{"regionField", {{"source", {{"kind", "asset"}, {"assetId", "x"}}}}}};
  set = resolve_field_set("glow", optional, params, white, 2, 1);
  ASSERT_TRUE(set);
  // An asset that can't be found is only a warning, while a value of the wrong type, such as the 5
  // above, fails the whole set.
  ASSERT_EQ(set->warnings.size(), 1u);
  EXPECT_EQ(set->warnings[0].field, "regionField");
  EXPECT_EQ(set->warnings[0].code, "missing-field-asset");
  // The request's semantic wins over the user's.
  params = {{"heightField", {{"semantic", "edge"}}}};
  const std::vector<EffectFieldRequest> height = {{"heightField", FieldSemantic::height, false}};
  set = resolve_field_set("glass", height, params, white, 2, 1);
  EXPECT_EQ(set->fields.at("heightField").semantic, FieldSemantic::height);
  EXPECT_EQ(set->fields.at("heightField").mask.bytes, (Bytes{255, 255}));
}

}  // namespace
}  // namespace quorvane::effects
