// Effect field resolution of the cached walk: plans without fields, default inputs by
// semantic, the plan's semantic winning, malformed inputs, the layer mask (rendered once,
// only with a usable mask) and asset sources through the injected asset lookup.
#include <gtest/gtest.h>

#include "render_test_support.h"
#include "renderer/render/stack_walk.h"

namespace quorvane::renderer {
namespace {

using namespace test;
using fx::EffectFieldSemantic;

// Plans by the parameter "planKind" (the effect type is always "glow" here).
fx::PlanOutcome test_plan(std::string_view, const json::Value& p, uint8_t tier) {
  // Parameters that are not an object, or that lack the key, fall back to "none", so an empty
  // object is enough to ask for no plan.
  const std::string kind = p.is_object() && p.contains("planKind")
                               ? p["planKind"].get<std::string>()
                               : std::string("none");
  fx::EffectExecutionPlan plan;
  plan.kind = kind;
  plan.quality_tier = tier;
  using R = fx::EffectFieldRequirement;
  // A success that holds no plan. This differs from a kind no branch below knows, such as "plain",
  // which returns a plan whose field list is empty.
  if (kind == "none") return std::optional<fx::EffectExecutionPlan>{};
  if (kind == "long_shadow") plan.fields = {R{"casterField", EffectFieldSemantic::luminance}};
  if (kind == "drop_shadow") plan.fields = {R{"casterField", EffectFieldSemantic::opacity}};
  if (kind == "bokeh") plan.fields = {R{"depthField", EffectFieldSemantic::depth}};
  // The only kind with two requirements. Their order matters: tests read the recorded calls by
  // index, so heightField has to come first.
  if (kind == "drops") {
    plan.fields = {R{"heightField", EffectFieldSemantic::height},
                   R{"regionField", EffectFieldSemantic::opacity, true}};
  }
  return std::optional<fx::EffectExecutionPlan>{std::move(plan)};
}

// The fixture keeps a pointer to this table, so it has to outlive every Fields object; namespace
// scope ensures that.
const fx::DispatchServices kDispatch{test_plan, nullptr, kTestArms, {}};

// What the stub resolver was handed for one requirement. Mask bytes and asset descriptor are
// copied out of the sources, so tests can check them after the resolution has returned.
struct Call {
  std::string name;
  fx::EffectFieldInput input;
  std::optional<std::vector<uint8_t>> layer_mask;
  uint8_t mask_code = 0;
  std::optional<std::array<uint8_t, 32>> asset;
};

// Host side of a resolution with stubbed services. The lambdas capture `this` and ctx points at
// the services member, so an object must stay where it was built: a copy or move would still refer
// to the old one.
struct Fields {
  std::vector<Call> calls;
  std::vector<std::string> asset_lookups;
  WalkServices services;
  EffectCache cache;
  // Must agree with the size of the frame below. 4 x 3 gives 12 pixels, which is where the 12-byte
  // mask and field expectations come from.
  StackWalkContext ctx = walk_context(nullptr, 4, 3);
  WalkFrame frame = solid(4, 3, 10, 20, 30, 255);

  Fields() {
    services.dispatch = &kDispatch;
    services.field_asset = [this](std::string_view id) -> std::optional<FieldAsset> {
      // Logged before the id is checked, so lookups that find nothing are recorded too.
      asset_lookups.emplace_back(id);
      if (id != "known") return std::nullopt;
      FieldAsset a;
      // 2 x 2 pixels of 4 bytes make 16 bytes, all 200, so every channel, alpha included, reads
      // 200 wherever the image is sampled.
      a.image = std::make_shared<const image::RgbaFrame>(
          image::RgbaFrame{2, 2, std::vector<uint8_t>(16, 200)});
      a.descriptor.fill(0xab);
      return a;
    };
    // This stub never fails: it records the call and answers a field of ones. A source that was
    // asked for but not delivered adds a warning and still yields a field.
    services.resolve_field =
        [this](const fx::EffectFieldRequirement& req, const fx::EffectFieldInput& in,
               std::span<const uint8_t>, uint32_t w, uint32_t h, std::string_view,
               const EffectFieldSources& src) -> std::expected<ResolvedFieldResult, std::string> {
      Call c{req.name, in, std::nullopt, 0, std::nullopt};
      if (src.layer_mask) {
        c.layer_mask = src.layer_mask->mask.bytes;
        c.mask_code = src.layer_mask->code;
      }
      if (src.asset) c.asset = src.asset->descriptor;
      calls.push_back(c);
      ResolvedFieldResult r;
      // The semantic comes from the requirement, not from the input. Widening w first keeps the
      // product out of 32-bit arithmetic.
      r.field = fx::ResolvedEffectField{std::vector<uint8_t>(size_t{w} * h, 1), w, h, req.semantic};
      const bool wants_asset =
          std::holds_alternative<fx::EffectFieldSource::Asset>(in.source.value);
      const bool wants_mask = std::holds_alternative<fx::LayerMask>(in.source.value);
      if ((wants_asset && !src.asset) || (wants_mask && !src.layer_mask)) {
        r.warning = fx::EffectFieldWarning{"missing_source", "source unavailable"};
      }
      return r;
    };
    // The context holds a pointer, so a test that replaces a member of `services` later changes
    // what the next resolution uses.
    ctx.services = &services;
  }

  // Three outcomes to tell apart: an error, a success without a value when there is no plan, and a
  // success with fields, whose map may be empty.
  std::expected<std::optional<fx::ResolvedEffectFields>, std::string> resolve(
      const EffectDescriptor& e) {
    return resolve_effect_fields(e, *frame.bytes, frame.width, frame.height, ctx, nullptr, false);
  }
};

EffectDescriptor glow(json::Value params, std::optional<MaskGroup> mask = std::nullopt) {
  EffectDescriptor e = std::get<EffectDescriptor>(effect("fx", "glow", std::move(params)).value);
  e.mask = std::move(mask);
  return e;
}

// A usable mask by default: one opaque white child read through its alpha, so every mask byte is
// 255. The output semantic is set so that a test can recognise it in the code passed to the
// resolver.
MaskGroup white_mask(bool disabled = false) {
  MaskGroup m;
  m.id = "m";
  m.children = {fill("shape", 255, 255, 255)};
  m.interpretation = MaskInterpretation::alpha;
  m.output.semantic = FieldSemantic::height;
  m.disabled = disabled;
  return m;
}

TEST(EffectFields, NoPlanOrNoRequirementsResolveNothingAndReadNoAsset) {
  Fields f;
  // No planKind gives no plan, so the outer result holds a value and the inner one does not.
  auto none = f.resolve(glow(json::Value::object()));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto empty = f.resolve(glow({{"planKind", "plain"}}));
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->fields.empty());
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(f.asset_lookups.empty());
}

TEST(EffectFields, AbsentInputsTakeTheDefaultsOfTheirSemantic) {
  using Source = decltype(fx::EffectFieldSource::value);
  struct Case {
    const char* kind;
    const char* field;
    // Position of the expected alternative in the source variant.
    size_t source_index;  // SourceAlpha 0, SourceLuminance 1, Procedural 3
    bool invert;
  };
  const Case cases[] = {{"long_shadow", "casterField", 1, true},
                        {"drop_shadow", "casterField", 0, false},
                        {"bokeh", "depthField", 3, false},
                        {"drops", "heightField", 0, false}};
  for (const Case& c : cases) {
    // A new fixture for each case, since recorded calls add up within one.
    Fields f;
    auto r = f.resolve(glow({{"planKind", c.kind}}));
    ASSERT_TRUE(r.has_value() && r->has_value()) << c.kind;
    ASSERT_EQ(f.calls.size(), 1u) << c.kind;  // the optional regionField of drops is skipped
    EXPECT_EQ(f.calls[0].name, c.field);
    EXPECT_EQ(f.calls[0].input.source.value.index(), c.source_index) << c.kind;
    EXPECT_EQ(f.calls[0].input.invert, c.invert) << c.kind;
    EXPECT_EQ((*r)->fields.count(c.field), 1u);
    EXPECT_EQ((*r)->fields.count("regionField"), 0u);
    if (c.source_index == 3) {
      const auto& p = std::get<fx::EffectFieldSource::Procedural>(f.calls[0].input.source.value);
      const auto& radial = std::get<fx::ShapeField::Radial>(p.shape.value);
      EXPECT_FLOAT_EQ(radial.radius, 0.5f);
      EXPECT_FLOAT_EQ(p.feather, 0.05f);
    }
    // The table names alternatives by number. Adding or removing one stops the build here, so the
    // indices get checked again; a mere reorder would not be noticed.
    static_assert(std::variant_size_v<Source> == 5);
  }
}

TEST(EffectFields, ThePlansSemanticWinsAndMalformedInputsNameKindAndField) {
  Fields f;
  // The input claims depth while the drops plan requires height. The semantic in the recorded
  // input shows that the override happens before the resolver is called.
  auto r = f.resolve(
      glow({{"planKind", "drops"},
            {"heightField", {{"semantic", "depth"}, {"source", {{"kind", "sourceLuminance"}}}}}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(f.calls[0].input.semantic, EffectFieldSemantic::height);
  EXPECT_EQ((*r)->fields.at("heightField").semantic, EffectFieldSemantic::height);

  // A source has to be an object, so the number 5 cannot be parsed. The error carries the plan's
  // kind and the field's name.
  auto bad = f.resolve(glow({{"planKind", "drops"}, {"heightField", {{"source", 5}}}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Invalid drops field input `heightField`: ")) << bad.error();
}

TEST(EffectFields, TheLayerMaskIsRenderedOnceForEveryRequirementThatReadsIt) {
  Fields f;
  const json::Value layer_mask_input = {{"source", {{"kind", "layerMask"}}}};
  // The counter is shared between tests, so it is zeroed before the run that is measured.
  effect_runs() = 0;
  auto r = f.resolve(glow(
      {{"planKind", "drops"}, {"heightField", layer_mask_input}, {"regionField", layer_mask_input}},
      white_mask()));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(effect_runs(), 1);  // the mask's one child, once
  ASSERT_EQ(f.calls.size(), 2u);
  for (const Call& c : f.calls) {
    ASSERT_TRUE(c.layer_mask.has_value());
    EXPECT_EQ(*c.layer_mask, std::vector<uint8_t>(12, 255));
    // The code is the numeric value of the semantic set on the mask group's output.
    EXPECT_EQ(c.mask_code, static_cast<uint8_t>(FieldSemantic::height));
  }
  EXPECT_TRUE((*r)->warnings.empty());
}

TEST(EffectFields, WithoutAUsableMaskTheFieldResolvesWithTheResolversWarning) {
  MaskGroup no_child = white_mask();
  no_child.children.clear();
  MaskGroup disabled_child = white_mask();
  as_effect(disabled_child.children[0]).enabled = false;
  // Four ways to have nothing to render: no mask, a disabled group, a group without children, and
  // a group whose only child is disabled.
  const std::optional<MaskGroup> masks[] = {std::nullopt, white_mask(/*disabled=*/true), no_child,
                                            disabled_child};
  for (const auto& mask : masks) {
    Fields f;
    effect_runs() = 0;
    auto r = f.resolve(glow(
        {{"planKind", "drops"}, {"heightField", {{"source", {{"kind", "layerMask"}}}}}}, mask));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(effect_runs(), 0);
    ASSERT_EQ(f.calls.size(), 1u);
    // The resolver is still called, only without a mask, which is why a field and its warning both
    // exist below.
    EXPECT_FALSE(f.calls[0].layer_mask.has_value());
    ASSERT_EQ((*r)->warnings.size(), 1u);
    EXPECT_EQ((*r)->warnings[0].code, "missing_source");
    EXPECT_EQ((*r)->fields.count("heightField"), 1u);
  }
}

TEST(EffectFields, ALayerMaskThatFailsToRenderFailsTheResolution) {
  Fields f;
  // The added crop halves the 4x3 mask to 2x1, with 3 / 2 rounded down, so it no longer fits the
  // host.
  MaskGroup shrinking = white_mask();
  shrinking.children.push_back(effect("half", "crop"));
  auto r = f.resolve(glow(
      {{"planKind", "drops"}, {"heightField", {{"source", {{"kind", "layerMask"}}}}}}, shrinking));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Mask group m rendered at 2x1 but host mask expects 4x3");
  // The mask is rendered before any requirement is resolved, so its failure leaves the resolver
  // uncalled.
  EXPECT_TRUE(f.calls.empty());
}

TEST(EffectFields, AssetSourcesAreLookedUpAndAMissingAssetIsOnlyAWarning) {
  Fields f;
  auto asset = [](const char* id) {
    return json::Value{{"source", {{"kind", "asset"}, {"assetId", id}}}};
  };
  auto r = f.resolve(glow(
      {{"planKind", "drops"}, {"heightField", asset("known")}, {"regionField", asset("gone")}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  // One lookup per requirement, in the plan's order.
  EXPECT_EQ(f.asset_lookups, (std::vector<std::string>{"known", "gone"}));
  ASSERT_EQ(f.calls.size(), 2u);
  std::array<uint8_t, 32> descriptor;
  descriptor.fill(0xab);
  EXPECT_EQ(f.calls[0].asset, descriptor);
  EXPECT_FALSE(f.calls[1].asset.has_value());
  ASSERT_EQ((*r)->warnings.size(), 1u);
  EXPECT_EQ((*r)->fields.size(), 2u);

  // Without a lookup no asset is ever found.
  f.services.field_asset = nullptr;
  // Calls from the first resolution are still recorded; without the clear, index 0 would be the
  // old call that did find its asset.
  f.calls.clear();
  ASSERT_TRUE(f.resolve(glow({{"planKind", "drops"}, {"heightField", asset("known")}})));
  EXPECT_FALSE(f.calls[0].asset.has_value());
}

// The editor's resolver: the layer mask and the asset are the field's values; without them
// the field is zero with the resolver's warning.
TEST(EffectFields, TheSourceResolverReadsTheLayerMaskAndTheAssetOrGivesZeroFields) {
  // Stretching the 2 x 2 asset over 4 x 3 leaves no uncovered pixel, and its alpha is 200
  // throughout, so all 12 values are 200.
  const json::Value asset_input = {
      {"source", {{"kind", "asset"}, {"assetId", "known"}, {"channel", "alpha"},
                  {"fit", "stretch"}}}};
  const json::Value missing_asset = {{"source", {{"kind", "asset"}, {"assetId", "gone"}}}};
  const json::Value mask_input = {{"source", {{"kind", "layerMask"}}}};
  struct Case {
    json::Value height;
    std::optional<MaskGroup> mask;
    uint8_t value;
    // In requirement order: the code for heightField comes before the one for regionField.
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {asset_input, white_mask(), 200, {}},
      {mask_input, white_mask(), 255, {}},
      {missing_asset, std::nullopt, 0, {"missing-field-asset", "missing-layer-mask"}},
  };
  for (const Case& c : cases) {
    Fields f;
    // Replaces the recording stub, so `calls` stays empty and the checks look at the field bytes.
    f.services.resolve_field = resolve_field_with_sources;
    auto r = f.resolve(
        glow({{"planKind", "drops"}, {"heightField", c.height}, {"regionField", mask_input}},
             c.mask));
    ASSERT_TRUE(r.has_value()) << r.error();
    const fx::ResolvedEffectField& height = (*r)->fields.at("heightField");
    EXPECT_EQ(height.semantic, EffectFieldSemantic::height);
    EXPECT_EQ(height.bytes, std::vector<uint8_t>(12, c.value)) << json::to_text(c.height);
    // regionField reads the layer mask in every case, so its value depends only on whether the
    // case has one.
    EXPECT_EQ((*r)->fields.at("regionField").bytes,
              std::vector<uint8_t>(12, c.mask ? 255 : 0));
    std::vector<std::string> codes;
    for (const auto& w : (*r)->warnings) codes.push_back(w.code);
    EXPECT_EQ(codes, c.warnings);
    if (!c.warnings.empty()) {
      EXPECT_EQ((*r)->warnings[0].message,
                "Field asset `gone` is unavailable; using a zero field");
    }
  }
}

// In the walk: the resolved fields reach the effect.
TEST(EffectFields, TheWalkHandsTheResolvedFieldsToTheEffect) {
  // Static because a member function of a local class cannot use the test's automatic variables.
  // It is cleared because it keeps its contents if the test is run again in one process.
  static std::vector<std::string> seen;
  seen.clear();
  struct Arm {
    static std::expected<fx::CpuArmResult, std::string> run(const fx::CpuArmCall& c) {
      if (c.request.resolved_fields) {
        for (const auto& [name, field] : c.request.resolved_fields->fields) seen.push_back(name);
      }
      // The pixels are returned unchanged; the arm exists only to note the names of the fields it
      // receives.
      return fx::CpuArmResult{fx::CpuFrame{
          {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height}};
    }
  };
  static const fx::CpuEffectArm arms[] = {{"glow", "", Arm::run}};
  static const fx::DispatchServices dispatch{test_plan, nullptr, arms, {}};
  Fields f;
  // Swapped before the walk starts; planning stays the same and only the arm differs.
  f.services.dispatch = &dispatch;
  // Runs the whole walk instead of calling the resolution directly. The bokeh plan requires a
  // single field, so exactly one name is expected.
  auto out = render_nested_stack_cached({effect("fx", "glow", {{"planKind", "bokeh"}})}, f.frame,
                                        f.ctx, std::nullopt);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"depthField"}));
}

}  // namespace
}  // namespace quorvane::renderer
