/*
 * Checks the CPU-side planning of effects, from a type name and its parameters to a pass graph and
 * then to the scratch buffers the passes share. Most cases go through plan_of, which builds a plan
 * for a quality tier, and the scratch tests hand such a plan with a frame size to the allocator.
 * The validation and slot reuse tests write their passes by hand, so that the graph's shape is
 * fully controlled. The expected values are exact literals, so a changed quality table, pass name
 * or pixel format shows up here.
 */
#include "gpu/plan/execution_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gpu/plan/effect_scratch.h"

namespace quorvane::gpu {
namespace {

// Makes string values only; a test that needs another JSON type sets it on the object itself.
json::Value params(std::initializer_list<std::pair<const char*, const char*>> entries) {
  json::Value v = json::Value::object();
  for (auto [k, s] : entries) v[k] = s;
  return v;
}

// The result has two layers: the outer one holds an error, the inner one is empty for a kind that
// has no plan. Either failure is reported and a default plan returned, so callers check the pass
// count before they index.
EffectExecutionPlan plan_of(std::string_view type, const json::Value& p, uint8_t tier = 4) {
  auto built = build_effect_execution_plan(type, p, tier);
  EXPECT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE(built && built->has_value()) << type;
  return built && *built ? **built : EffectExecutionPlan{};
}

TEST(QualityTier, Table) {
  struct Case {
    float q;
    uint8_t tier;
  };
  // Upper bounds belong to the lower tier: 0.25 gives 1 and 0.75 gives 3, while 0.76 already gives
  // 4. Values below zero land in tier 0, and NaN lands in the top tier.
  for (Case c : {Case{-1.0f, 0}, Case{0.1f, 0}, Case{0.11f, 1}, Case{0.25f, 1}, Case{0.5f, 2},
                 Case{0.75f, 3}, Case{0.76f, 4}, Case{1.0f, 4}, Case{std::nanf(""), 4}}) {
    EXPECT_EQ(quality_tier_of(c.q), c.tier) << c.q;
  }
}

TEST(CanonicalKind, UmbrellasCarryTheirSubKind) {
  const json::Value none = json::Value::object();
  // The map source decides here: drops becomes a kind of its own, while noise below keeps the
  // sub-kind's name.
  EXPECT_EQ(canonical_effect_kind("texture", params({{"effectType", "texture_displacement"},
                                                    {"mapSource", "drops"}})),
            "drops");
  EXPECT_EQ(canonical_effect_kind("distortion", params({{"effectType", "texture_displacement"},
                                                       {"mapSource", "noise"}})),
            "texture_displacement");
  EXPECT_EQ(canonical_effect_kind("layer_style", none), "layer_style");
  EXPECT_EQ(canonical_effect_kind("filter", params({{"effectType", "bloom"}})), "bloom");
  // bloom is already a concrete kind, so a stray effectType does not redirect it.
  EXPECT_EQ(canonical_effect_kind("bloom", params({{"effectType", "wax"}})), "bloom");
  json::Value numeric = json::Value::object();
  // An effectType that is not a string is ignored and the type stands, without an error.
  numeric["effectType"] = 3;
  EXPECT_EQ(canonical_effect_kind("surface", numeric), "surface");
}

TEST(ExecutionPlan, KindsWithoutAPlan) {
  // Having no plan is a success with an empty inner value, not an error. The displacement case
  // lacks a mapSource, and invert gets a null value instead of an object.
  for (auto [type, p] : {std::pair{"layer_style", json::Value::object()},
                         std::pair{"texture", params({{"effectType", "texture_displacement"}})},
                         std::pair{"invert", json::Value()}}) {
    auto built = build_effect_execution_plan(type, p, 2);
    ASSERT_TRUE(built.has_value());
    EXPECT_FALSE(built->has_value()) << type;
  }
}

TEST(ExecutionPlan, QualityValuesByProfileAndTier) {
  const json::Value none = json::Value::object();
  auto low = plan_of("bloom", none, 0);
  EXPECT_EQ(low.sample_count, 4u);
  EXPECT_EQ(low.iteration_cap, 1u);
  EXPECT_EQ(low.quality_scale, 0.25f);
  EXPECT_EQ(low.aa_samples, 1u);
  EXPECT_EQ(low.quality_level, 2u);
  auto high = plan_of("bloom", none, 4);
  EXPECT_EQ(high.sample_count, 32u);
  EXPECT_EQ(high.iteration_cap, 5u);
  EXPECT_EQ(high.quality_scale, 1.0f);
  EXPECT_EQ(high.aa_samples, 4u);
  EXPECT_EQ(high.quality_level, 6u);
  auto chroma = plan_of("chromatic_aberration", none, 1);
  EXPECT_EQ(chroma.quality_scale, 0.5f);
  // The level is not the tier and does not compare across kinds: bloom has 2 at tier 0, this kind
  // 1 at tier 1.
  EXPECT_EQ(chroma.quality_level, 1u);
  EXPECT_EQ(plan_of("wax", none, 2).sample_count, 10u);  // profile 2
}

TEST(ExecutionPlan, GraphsAndFields) {
  auto drops = plan_of("texture", params({{"effectType", "texture_displacement"},
                                          {"mapSource", "drops"}}));
  EXPECT_EQ(drops.kind, "drops");
  ASSERT_EQ(drops.fields.size(), 2u);
  EXPECT_EQ(drops.fields[0].name, "heightField");
  EXPECT_EQ(drops.fields[1].name, "regionField");
  EXPECT_EQ(drops.fields[1].from_parameter, 1);
  for (const char* kind : {"caustic_glass", "crystal_facets"}) {
    auto p = plan_of(kind, json::Value::object());
    ASSERT_EQ(p.passes.size(), 4u) << kind;
    EXPECT_EQ(p.passes[0].resolution_divisor, 2u);
  }
  auto frosted = plan_of("frosted_glass", json::Value::object());
  ASSERT_EQ(frosted.passes.size(), 5u);
  // A pass without a format stays in the graph for ordering but gets no scratch slot, as the 8 x 8
  // frame below shows.
  EXPECT_EQ(frosted.passes[1].name, "transmission-prefilter");
  EXPECT_EQ(frosted.passes[1].format, PassFormat::none);
  EXPECT_FALSE(frosted.passes[1].intermediate);
  EXPECT_TRUE(frosted.passes[0].intermediate);
  EXPECT_FALSE(frosted.passes.back().intermediate);

  // Every kind of the three profiles has a valid graph.
  size_t kinds = 0;
  for (const char* kind :
       {"glow", "wave", "toon", "bloom", "bokeh", "bulge", "swirl", "pinch", "twirl", "ripple",
        "fisheye", "halftone", "risograph", "watercolor", "long_shadow", "drop_shadow",
        "heat_mirage", "motion_trails", "pixel_stretch", "diffusion_glow", "wax", "drops",
        "liquid_glass", "frosted_glass", "caustic_glass", "dimension_lens", "crystal_facets",
        "prismatic_refraction", "chromatic_aberration"}) {
    EXPECT_FALSE(plan_of(kind, json::Value::object()).passes.empty()) << kind;
    ++kinds;
  }
  // Catches a name dropped from or added to the list without a matching change here.
  EXPECT_EQ(kinds, 29u);
}

TEST(ExecutionPlan, ValidationTexts) {
  EffectExecutionPlan p;
  p.kind = "demo";
  // Each pass lists its dependencies, divisor, format, name and intermediate flag. Here c needs b,
  // which exists but comes later; list order is execution order, so that is refused like a missing
  // pass.
  p.passes = {{{}, 1, PassFormat::rgba8, "a", true}, {{"b"}, 1, PassFormat::rgba8, "c", true},
              {{}, 1, PassFormat::rgba8, "b", false}};
  EXPECT_EQ(validate_execution_plan(p).error(),
            "demo pass `c` depends on missing or later pass `b`");
  // A name of blanks alone counts as no name.
  p.passes = {{{}, 1, PassFormat::rgba8, "  ", false}};
  EXPECT_EQ(validate_execution_plan(p).error(), "demo contains an unnamed pass");
  p.passes = {{{}, 1, PassFormat::rgba8, "a", true}, {{}, 1, PassFormat::rgba8, "a", false}};
  EXPECT_EQ(validate_execution_plan(p).error(), "demo contains duplicate pass `a`");
  p.passes = {{{}, 0, PassFormat::scalar_f32, "a", false}};
  EXPECT_EQ(validate_execution_plan(p).error(), "demo pass `a` has a zero resolution divisor");
  // The same zero divisor passes once the format is none, since there is no buffer to size.
  p.passes = {{{}, 0, PassFormat::none, "a", false}};
  EXPECT_TRUE(validate_execution_plan(p).has_value());
}

TEST(EffectScratch, WaxOn100x50) {
  auto layout = allocate_effect_scratch(plan_of("wax", json::Value::object()), 100, 50);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  ASSERT_EQ(layout->slots.size(), 4u);
  auto bytes_of = [&](const char* pass) {
    return layout->slots[layout->pass_slots.at(pass)].byte_size;
  };
  // 100 x 50 is 5000 pixels: 4 bytes each give 20000, and 16 bytes each give the 80000 of the next
  // two passes.
  EXPECT_EQ(bytes_of("luminance-matte"), 20000u);
  EXPECT_EQ(bytes_of("softened-glaze"), 80000u);
  EXPECT_EQ(bytes_of("edge-specular"), 80000u);
  // Equal sizes alone do not let two passes share a slot.
  EXPECT_NE(layout->pass_slots.at("softened-glaze"), layout->pass_slots.at("edge-specular"));
  EXPECT_EQ(bytes_of("composite"), 20000u);
}

TEST(EffectScratch, DivisorsEmptyFramesAndFormatNone) {
  auto bokeh = allocate_effect_scratch(plan_of("bokeh", json::Value::object()), 101, 51);
  ASSERT_TRUE(bokeh.has_value());
  const ScratchSlot& depth = bokeh->slots[bokeh->pass_slots.at("depth-field")];
  // Odd sizes round up: 101 / 2 gives 51 and 51 / 2 gives 26, so 51 x 26 pixels of 4 bytes make
  // 5304.
  EXPECT_EQ(depth.width, 51u);
  EXPECT_EQ(depth.height, 26u);
  EXPECT_EQ(depth.byte_size, 5304u);

  auto frosted = allocate_effect_scratch(plan_of("frosted_glass", json::Value::object()), 8, 8);
  ASSERT_TRUE(frosted.has_value());
  EXPECT_FALSE(frosted->pass_slots.contains("transmission-prefilter"));

  // The pixel count still fits in 64 bits, but multiplying it by the bytes per pixel does not, so
  // the allocator has to report an error instead of wrapping to a small size.
  auto huge = allocate_effect_scratch(plan_of("wax", json::Value::object()), 0xFFFFFFFFu,
                                      0xFFFFFFFFu);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), "wax scratch buffer dimensions overflow");

  // An empty frame is raised to 1 x 1, so no slot has a zero extent.
  auto empty = allocate_effect_scratch(plan_of("toon", json::Value::object()), 0, 0);
  ASSERT_TRUE(empty.has_value());
  for (const ScratchSlot& s : empty->slots) {
    EXPECT_EQ(s.width, 1u);
    EXPECT_EQ(s.height, 1u);
  }
}

TEST(EffectScratch, AFreedSlotIsReused) {
  EffectExecutionPlan p;
  p.kind = "chain";
  p.passes = {{{}, 1, PassFormat::vec4_f32, "first", true},
              {{"first"}, 1, PassFormat::vec4_f32, "second", true},
              {{"second"}, 1, PassFormat::vec4_f32, "third", false}};
  auto layout = allocate_effect_scratch(p, 4, 4);
  ASSERT_TRUE(layout.has_value());
  // second reads first, so both need a slot at once. After that first has no reader left, and
  // third takes over its slot while reading second; two slots serve three passes.
  EXPECT_EQ(layout->slots.size(), 2u);
  EXPECT_EQ(layout->pass_slots.at("third"), layout->pass_slots.at("first"));
  EXPECT_NE(layout->pass_slots.at("second"), layout->pass_slots.at("first"));
}

}  // namespace
}  // namespace quorvane::gpu
