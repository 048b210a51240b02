// The key records of the glass surface kinds against the material block they describe.
#include "effects/glass/glass_material_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "effects/glass/glass_material.h"

namespace {

using namespace quorvane::effects;
using quorvane::json::Value;
using quorvane::gpu::HeightMaterialParams;

HeightMaterialParams block(const char* kind, const Value& params) {
  auto m = resolve_glass_material_params(kind, params, 400, 200, 12);
  EXPECT_TRUE(m) << kind;
  return m.value_or(HeightMaterialParams{});
}

bool same(const HeightMaterialParams& a, const HeightMaterialParams& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct KindRecord {
  const char* kind;
  Value defaults;  // the record read from {}, as written
};

std::vector<KindRecord> kinds() {
  auto of = [](auto tag) {
    using R = decltype(tag);
    auto r = qj::from_text<R>("{}");
    EXPECT_TRUE(r);
    return qj::to_value(r.value_or(R{}));
  };
  return {{"frosted_glass", of(FrostedGlassKeys{})},
          {"caustic_glass", of(CausticGlassKeys{})},
          {"crystal_facets", of(CrystalFacetsKeys{})}};
}

// Given explicitly, the record's values draw what the absent keys draw.
TEST(GlassMaterialKeys, TheRecordsDefaultsAreTheBlocksDefaults) {
  for (const auto& k : kinds()) {
    EXPECT_TRUE(same(block(k.kind, k.defaults), block(k.kind, Value::object()))) << k.kind;
  }
}

// Every member is a key the block reads: changing it alone changes the block.
TEST(GlassMaterialKeys, EveryMemberMovesTheBlock) {
  for (const auto& k : kinds()) {
    const HeightMaterialParams base = block(k.kind, Value::object());
    ASSERT_FALSE(k.defaults.empty()) << k.kind;
    for (const auto& [key, value] : k.defaults.items()) {
      Value changed = Value::object();
      changed[key] = value.is_string() ? Value("px") : Value(value.get<double>() + 1.37);
      EXPECT_FALSE(same(block(k.kind, changed), base)) << k.kind << " " << key;
    }
  }
}

}  // namespace
