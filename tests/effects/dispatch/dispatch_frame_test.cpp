// The CPU-visible dispatch frame with small test arms: type match, umbrellas, plan and field
// checks, height-field route, region composite and the thread state around every call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/effect_thread_state.h"
#include "effects/dispatch/effect_types.h"
#include "effects/dispatch/parameter_errors.h"

namespace quorvane::effects {
namespace {

using json::Value;

// What the last test arm saw.
struct Seen {
  int calls = 0;
  std::string arm;
  std::string kind;
  std::optional<std::string> consumer;
  const RenderProgressReporter* reporter = nullptr;
  const EffectExecutionPlan* plan = nullptr;
};
// The arms are plain function pointers and can carry no state, so they report through this global.
// SetUp clears it once per test; several dispatches inside one test add up in calls and overwrite
// the rest.
Seen g_seen;

CpuFrame copy_input(const CpuArmCall& c) {
  return CpuFrame{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height};
}

// A pointer used as a template argument cannot point at a string literal, so each name is a
// constexpr array declared below. Every name gives its own function, which lets a test tell which
// table row was chosen.
template <const char* Name>
std::expected<CpuArmResult, std::string> recording_arm(const CpuArmCall& c) {
  ++g_seen.calls;
  g_seen.arm = Name;
  g_seen.kind = std::string(c.kind);
  // The consumer and the reporter must be read inside the arm, because the dispatcher puts the
  // previous ones back before it returns.
  g_seen.consumer = current_video_consumer();
  g_seen.reporter = current_progress_reporter();
  g_seen.plan = c.plan;
  return CpuArmResult{copy_input(c)};
}

// Inverts the colour channels: a result that differs from the input everywhere.
std::expected<CpuArmResult, std::string> invert_arm(const CpuArmCall& c) {
  ++g_seen.calls;
  CpuFrame f = copy_input(c);
  for (size_t i = 0; i < f.pixels.size(); ++i) {
    if (i % 4 != 3) f.pixels[i] = static_cast<uint8_t>(255 - f.pixels[i]);
  }
  return CpuArmResult{std::move(f)};
}

// Halves the frame size (a size-changing kind).
std::expected<CpuArmResult, std::string> shrink_arm(const CpuArmCall& c) {
  ++g_seen.calls;
  // Integer halving with a floor of one: the usual 5 x 3 frame becomes 2 x 1, and a side of 1 does
  // not vanish.
  uint32_t w = std::max(1u, c.request.width / 2), h = std::max(1u, c.request.height / 2);
  return CpuArmResult{CpuFrame{std::vector<uint8_t>(size_t{w} * h * 4, 7), w, h}};
}

// Reads nothing but fails like a record reader would, and records the thread state.
std::expected<CpuArmResult, std::string> failing_dither_arm(const CpuArmCall&) {
  ++g_seen.calls;
  g_seen.consumer = current_video_consumer();
  g_seen.reporter = current_progress_reporter();
  // The arm supplies just the detail text; parameter_error adds the "Invalid dither parameters: "
  // prefix that the thread-state test expects.
  return std::unexpected(parameter_error(ParameterError::dither, "missing field `method`"));
}

constexpr char kLut[] = "lut";
constexpr char kPhosphor[] = "phosphor";
constexpr char kDither[] = "dither";
constexpr char kPhoton[] = "photon";
constexpr char kBlur[] = "blur";
constexpr char kPattern[] = "pattern";
constexpr char kProcedural[] = "procedural";
constexpr char kSurface[] = "surface";

// "filter" has a row for blur and one that takes its remaining kinds. "texture", "surface" and
// "data_corruption" have rows for named kinds alone, so any other kind must end in an error.
constexpr CpuEffectArm kArms[] = {
    {"lut", "", &recording_arm<kLut>},
    {"temporal_phosphor_persistence", "", &recording_arm<kPhosphor>},
    {"texture", "dither", &recording_arm<kDither>},
    {"filter", "", &recording_arm<kPhoton>},
    {"filter", "blur", &recording_arm<kBlur>},
    {"generative", "generative", &recording_arm<kPattern>},
    {"generative", "procedural", &recording_arm<kProcedural>},
    {"surface", "crystal_facets", &recording_arm<kSurface>},
    {"glow", "", &invert_arm},
    {"crop", "", &shrink_arm},
    {"data_corruption", "dither_fail", &failing_dither_arm},
};

std::expected<CpuFrame, std::string> height_pass(const HeightFieldCall& c) {
  ++g_seen.calls;
  // The prefix tells this pass from the surface arm, which is registered for the same
  // crystal_facets kind.
  g_seen.arm = "height:" + c.plan.kind;
  CpuFrame f{{c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height};
  // frame_bytes starts with the byte 11, so 99 in the first place proves that this pass produced
  // the frame.
  f.pixels[0] = 99;
  return f;
}
constexpr HeightFieldArm kHeightArms[] = {{"crystal_facets", &height_pass}};

// The plan builder of the tests: glass kinds need a height field, "glow" a region field;
// "planfail" fails; other kinds have no plan.
uint8_t g_last_tier = 255;
// Three outcomes are possible: an error, no plan (nullopt) or a plan. The tier is stored first, so
// it is recorded on all of these paths.
PlanOutcome test_plan_builder(std::string_view type, const Value& params, uint8_t tier) {
  g_last_tier = tier;
  std::string kind(type);
  // A string effectType takes the place of the type as the kind. The tests also pass null
  // parameters and non-string values, so both are ruled out before the string is read.
  if (params.is_object() && params.contains("effectType") && params["effectType"].is_string()) {
    kind = params["effectType"].get<std::string>();
  }
  if (kind == "planfail") return std::unexpected("plan builder refused");
  if (kind == "crystal_facets" && params.value("noPlan", false)) return std::nullopt;
  EffectExecutionPlan plan;
  plan.kind = kind;
  plan.quality_tier = tier;
  if (kind == "crystal_facets") {
    // The last member of each entry marks the field as optional: heightField must be present,
    // regionField may be absent.
    plan.fields = {{"heightField", EffectFieldSemantic::height, false},
                   {"regionField", EffectFieldSemantic::opacity, true}};
    return plan;
  }
  if (kind == "lut") return plan;
  return std::nullopt;
}

// The field resolver of the tests: a constant field of the value given as `threshold`
// (0 when absent), or an error for a blurPx of 13.
std::expected<ResolvedEffectField, std::string> test_resolver(
    const EffectFieldRequirement& req, const std::optional<EffectFieldInput>& input,
    std::span<const uint8_t>, uint32_t w, uint32_t h, std::string_view) {
  if (input && input->blurPx == 13.0f) return std::unexpected("resolver failed");
  // A threshold of 0.5 gives 127, since the cast drops the fraction of 127.5. Without a threshold
  // the field is all zero, which the height-field route treats as nothing to draw.
  uint8_t v = input && input->threshold ? static_cast<uint8_t>(*input->threshold * 255) : 0;
  // The semantic is copied from the requirement, so a field made here agrees with its plan. Tests
  // of a wrong semantic build the field by hand.
  return ResolvedEffectField{std::vector<uint8_t>(size_t{w} * h, v), w, h, req.semantic};
}

DispatchServices services() {
  return DispatchServices{&test_plan_builder, &test_resolver, kArms, kHeightArms};
}

std::vector<uint8_t> frame_bytes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  // The cast keeps the low eight bits: byte 8 is 307 - 256 = 51. The second loop then makes every
  // pixel opaque.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

// Owns the data behind a request. The request keeps a pointer to params, so the Call has to
// outlive it, and tests change pixels and sizes before they call request().
struct Call {
  std::vector<uint8_t> pixels = frame_bytes(5, 3);
  uint32_t width = 5, height = 3;
  Value params = Value::object();
  DispatchRequest request(std::string_view type) {
    DispatchRequest r;
    r.effect_type = type;
    r.pixels = pixels;
    r.width = width;
    r.height = height;
    r.parameters = &params;
    r.effect_id = "fx-1";
    return r;
  }
};

class DispatchFrame : public ::testing::Test {
protected:
  // Without this reset, the checks for zero calls would see the counts of earlier tests.
  void SetUp() override { g_seen = {}; }
};

TEST_F(DispatchFrame, UnknownTypesFailWithTheirName) {
  // Covers names that are too short, near misses, wrong case and sub-kinds used as types. The last
  // two have 30 characters, one more than the longest type.
  for (const std::string& type : std::vector<std::string>{
           "x", "ab", "lux", "TEXT", "dither", "toon", "pixelate", std::string(30, 'a'),
           std::string("temporal_phosphor_persistencee")}) {
    Call c;
    auto r = dispatch_effect(c.request(type), services());
    ASSERT_FALSE(r) << type;
    EXPECT_EQ(r.error(), "Unknown effect type: " + type);
  }
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(DispatchFrame, TypesAtBothLengthLimitsReachTheirArms) {
  Call c;
  ASSERT_TRUE(dispatch_effect(c.request("lut"), services()));
  EXPECT_EQ(g_seen.arm, "lut");
  ASSERT_TRUE(dispatch_effect(c.request("temporal_phosphor_persistence"), services()));
  EXPECT_EQ(g_seen.arm, "phosphor");
  EXPECT_EQ(std::string_view("temporal_phosphor_persistence").size(), kCpuEffectTypeMaxLength);
}

TEST_F(DispatchFrame, KnownTypeWithoutArmRowIsUnknownToTheDispatcher) {
  Call c;
  // No row of kArms has this type, and the message must be the same as for a name that nobody
  // knows.
  auto r = dispatch_effect(c.request("modulation"), services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown effect type: modulation");
}

TEST_F(DispatchFrame, UmbrellaMissingAndUnknownSubKinds) {
  // A missing effectType and one that is not a string give the same error, and null parameters
  // count as missing. data_corruption has no "missing" message: it reports an unknown sub-mode
  // with nothing after the colon. Sub-kinds match by exact case.
  struct Case {
    const char* type;
    Value params;
    const char* error;
  } cases[] = {
      {"texture", Value::object(), "Texture effect missing effectType"},
      {"texture", Value{{"effectType", 3}}, "Texture effect missing effectType"},
      {"texture", Value{{"effectType", "ripple"}}, "Unknown texture sub-type: ripple"},
      {"texture", Value{{"effectType", "drops"}}, "Unknown texture sub-type: drops"},
      {"surface", Value::object(), "Surface effect missing effectType"},
      {"surface", Value{{"effectType", "Crystal_Facets"}},
       "Unknown surface sub-type: Crystal_Facets"},
      {"distortion", Value(nullptr), "Distortion effect missing effectType"},
      {"distortion", Value{{"effectType", "wobble"}}, "Unknown distortion sub-type: wobble"},
      {"data_corruption", Value::object(), "Unknown data_corruption sub-mode: "},
      {"data_corruption", Value{{"effectType", true}}, "Unknown data_corruption sub-mode: "},
      {"data_corruption", Value{{"effectType", "fizz"}}, "Unknown data_corruption sub-mode: fizz"},
  };
  for (auto& k : cases) {
    Call c;
    c.params = k.params;
    auto r = dispatch_effect(c.request(k.type), services());
    ASSERT_FALSE(r) << k.type << " " << k.params.dump();
    EXPECT_EQ(r.error(), k.error);
  }
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(DispatchFrame, UmbrellaSubKindsAndDefaultRows) {
  // Here an unmatched kind is no error: "invert" runs the general filter row, yet the arm still
  // receives "invert" as its kind. "generative" reads the key mode instead of effectType and takes
  // "generative" when it is absent.
  struct Case {
    const char* type;
    Value params;
    const char* arm;
    const char* kind;
  } cases[] = {
      {"texture", Value{{"effectType", "dither"}}, "dither", "dither"},
      {"filter", Value::object(), "photon", ""},
      {"filter", Value{{"effectType", 5}}, "photon", ""},
      {"filter", Value{{"effectType", "blur"}}, "blur", "blur"},
      {"filter", Value{{"effectType", "invert"}}, "photon", "invert"},
      {"generative", Value{{"mode", "procedural"}}, "procedural", "procedural"},
      {"generative", Value::object(), "pattern", "generative"},
      {"generative", Value{{"mode", "generative"}}, "pattern", "generative"},
      {"generative", Value{{"mode", "kaleido"}}, "pattern", "kaleido"},
  };
  for (auto& k : cases) {
    Call c;
    c.params = k.params;
    ASSERT_TRUE(dispatch_effect(c.request(k.type), services())) << k.params.dump();
    EXPECT_EQ(g_seen.arm, k.arm) << k.params.dump();
    EXPECT_EQ(g_seen.kind, k.kind) << k.params.dump();
  }
}

TEST_F(DispatchFrame, QualityTierTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each upper bound belongs to the lower tier: up to 0.1 is tier 0, up to 0.25 tier 1, up to 0.5
  // tier 2, up to 0.75 tier 3, and anything above is tier 4. NaN, for which every ordered
  // comparison is false, must also land in tier 4.
  struct Case {
    float scale;
    uint8_t tier;
  } cases[] = {
      {-1.0f, 0},      {0.0f, 0},       {0.1f, 0}, {std::nextafter(0.1f, 1.0f), 1},
      {0.25f, 1},      {0.2500001f, 2}, {0.5f, 2}, {0.75f, 3},
      {0.7500001f, 4}, {1.0f, 4},       {nan, 4},  {std::numeric_limits<float>::infinity(), 4}};
  for (auto k : cases) EXPECT_EQ(quality_tier(k.scale), k.tier) << k.scale;

  // The tier reaches the plan builder.
  Call c;
  auto r = c.request("lut");
  // 0.3 lies between 0.25 and 0.5, so the builder must be given tier 2.
  r.render_scale = 0.3f;
  ASSERT_TRUE(dispatch_effect(r, services()));
  EXPECT_EQ(g_last_tier, 2);
}

TEST_F(DispatchFrame, PlanBuilderErrorAndPlanReachTheArm) {
  Call c;
  // "planfail" is no texture sub-kind either. Getting the builder's error instead of "Unknown
  // texture sub-type" shows that the plan is built before the sub-kind is looked up.
  c.params = Value{{"effectType", "planfail"}};
  auto r = dispatch_effect(c.request("texture"), services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "plan builder refused");
  EXPECT_EQ(g_seen.calls, 0);

  Call d;
  ASSERT_TRUE(dispatch_effect(d.request("lut"), services()));
  EXPECT_NE(g_seen.plan, nullptr);  // released after the call; only presence is checked
}

TEST_F(DispatchFrame, ResolvedFieldsAreCheckedAgainstThePlanBeforeAnyArm) {
  ResolvedEffectFields fields;
  fields.plan.kind = "crystal_facets";
  fields.plan.fields = {{"heightField", EffectFieldSemantic::height, false},
                        {"regionField", EffectFieldSemantic::opacity, true}};
  Call c;
  // The size is right for 5 x 3 and just the semantic is wrong, so the error can have no other
  // cause.
  fields.fields["heightField"] =
      ResolvedEffectField{std::vector<uint8_t>(15, 1), 5, 3, EffectFieldSemantic::opacity};
  auto r = c.request("lut");
  r.resolved_fields = &fields;
  auto out = dispatch_effect(r, services());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "crystal_facets field `heightField` has Opacity semantics; expected Height");

  // The request points at this object, so edits to the map take effect at the next dispatch
  // without building a new request.
  fields.fields.clear();
  out = dispatch_effect(r, services());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "crystal_facets is missing required field `heightField`");
  EXPECT_EQ(g_seen.calls, 0);

  // Optional regionField absent, heightField right: the route runs.
  fields.fields["heightField"] =
      ResolvedEffectField{std::vector<uint8_t>(15, 1), 5, 3, EffectFieldSemantic::height};
  out = dispatch_effect(r, services());
  ASSERT_TRUE(out) << out.error();
  // The request says "lut", but the plan handed in with the fields says crystal_facets, and the
  // plan decides the route.
  EXPECT_EQ(g_seen.arm, "height:crystal_facets");
}

TEST_F(DispatchFrame, HeightFieldRoute) {
  // Size mismatch, with both numbers.
  {
    Call c;
    c.params = Value{{"effectType", "crystal_facets"}};
    // One byte short of 5 * 3 * 4 = 60, which gives the 59 in the message.
    c.pixels.pop_back();
    auto r = dispatch_effect(c.request("surface"), services());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "crystal_facets: image size mismatch (59 vs 60)");
  }
  // Zero width: an empty copy, no field read (a bad field input would fail otherwise).
  {
    Call c;
    c.params = Value{{"effectType", "crystal_facets"}, {"heightField", 5}};
    c.pixels.clear();
    c.width = 0;
    auto r = dispatch_effect(c.request("surface"), services());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->pixels.empty());
    EXPECT_EQ(r->width, 0u);
    EXPECT_EQ(r->height, 3u);
  }
  // An unreadable field input names the kind and the field.
  {
    Call c;
    c.params = Value{{"effectType", "crystal_facets"}, {"heightField", 5}};
    auto r = dispatch_effect(c.request("surface"), services());
    // Just the prefix is compared, because the text after it comes from the reader of the field
    // input.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Invalid crystal_facets field input `heightField`: "))
        << r.error();
  }
  // A resolution failure passes through.
  {
    Call c;
    c.params = Value{{"effectType", "crystal_facets"}, {"heightField", {{"blurPx", 13}}}};
    auto r = dispatch_effect(c.request("surface"), services());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "resolver failed");
  }
  // An all-zero height field (the default input here) gives an unchanged copy.
  {
    Call c;
    c.params = Value{{"effectType", "crystal_facets"}};
    auto r = dispatch_effect(c.request("surface"), services());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pixels, c.pixels);
    // An unchanged frame could also come from an arm that copies its input, so the count shows
    // that neither the pass nor an arm ran.
    EXPECT_EQ(g_seen.calls, 0);
  }
  // A non-zero field runs the material pass.
  {
    Call c;
    c.params = Value{{"effectType", "crystal_facets"}, {"heightField", {{"threshold", 0.5}}}};
    auto r = dispatch_effect(c.request("surface"), services());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(g_seen.arm, "height:crystal_facets");
    EXPECT_EQ(r->pixels[0], 99);
  }
  // Without a plan the surface arm is reached (which reports the missing plan itself).
  {
    Call c;
    // The kind still has a surface row in kArms, so a missing plan alone does not stop the
    // dispatch; the arm is called with a null plan pointer.
    c.params = Value{{"effectType", "crystal_facets"}, {"noPlan", true}};
    ASSERT_TRUE(dispatch_effect(c.request("surface"), services()));
    EXPECT_EQ(g_seen.arm, "surface");
    EXPECT_EQ(g_seen.plan, nullptr);
    EXPECT_EQ(execution_plan_missing(g_seen.kind), "crystal_facets execution plan missing");
  }
}

TEST_F(DispatchFrame, RegionCompositeAppliesOnlyToSameSizeResults) {
  ResolvedEffectFields fields;
  // The composite works from the plan and fields supplied with the request, so no field has to be
  // resolved in this test.
  fields.plan.kind = "glow";
  fields.plan.fields = {{"regionField", EffectFieldSemantic::opacity, true}};
  // Left half of the field 0, right half 255.
  std::vector<uint8_t> field(15);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) field[y * 5 + x] = x < 2 ? 0 : 255;
  fields.fields["regionField"] = ResolvedEffectField{field, 5, 3, EffectFieldSemantic::opacity};

  Call c;
  auto r = c.request("glow");
  r.resolved_fields = &fields;
  auto out = dispatch_effect(r, services());
  ASSERT_TRUE(out) << out.error();
  for (uint32_t p = 0; p < 15; ++p) {
    for (int ch = 0; ch < 3; ++ch) {
      uint8_t in = c.pixels[p * 4 + ch];
      // A field value of 0 keeps the input and 255 takes the arm's result. In the first row, the
      // red byte of pixel 0 stays 11, while that of pixel 2 goes from 51 to 204.
      uint8_t expect = (p % 5) < 2 ? in : static_cast<uint8_t>(255 - in);
      EXPECT_EQ(out->pixels[p * 4 + ch], expect) << p;
    }
  }

  // A size-changing kind skips the composite.
  auto s = c.request("crop");
  s.resolved_fields = &fields;
  auto small = dispatch_effect(s, services());
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 2u);
  // The result is 2 x 1 and the field 5 x 3, so they cannot be matched pixel by pixel; the arm's
  // bytes must arrive untouched.
  EXPECT_EQ(small->pixels, std::vector<uint8_t>(2 * 1 * 4, 7));

  // No region field in the map: no composite.
  fields.fields.clear();
  out = dispatch_effect(r, services());
  ASSERT_TRUE(out);
  // The same pixel kept its input value 11 above; without the field it must show the inverted 244.
  EXPECT_EQ(out->pixels[0], 255 - c.pixels[0]);
}

TEST_F(DispatchFrame, ThreadStateIsRestoredOnEveryExit) {
  // Made-up addresses serve as two distinct identities. The arms and this test store and compare
  // them but never follow them, so no reporter object is needed.
  const auto* outer = reinterpret_cast<const RenderProgressReporter*>(0x1000);
  const auto* inner = reinterpret_cast<const RenderProgressReporter*>(0x2000);
  ASSERT_EQ(installed_progress_reporters(), 0u);
  ASSERT_FALSE(current_video_consumer().has_value());

  // The setter hands back the previous consumer, which has to be kept for the restore at the end.
  auto before = set_current_video_consumer("walk");
  ProgressScope outer_scope = open_progress_scope(outer);
  EXPECT_TRUE(progress_reporter_active());

  // An arm that fails: it saw the effect's id and reporter; both are back afterwards.
  Call c;
  c.params = Value{{"effectType", "dither_fail"}};
  auto req = c.request("data_corruption");
  req.progress = inner;
  auto r = dispatch_effect(req, services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid dither parameters: missing field `method`");
  // "fx-1" is the effect_id that Call::request sets; during the call it replaces "walk" as the
  // consumer.
  EXPECT_EQ(g_seen.consumer, "fx-1");
  EXPECT_EQ(g_seen.reporter, inner);
  EXPECT_EQ(current_video_consumer(), "walk");
  EXPECT_EQ(current_progress_reporter(), outer);
  // One reporter is left, the outer one: the failed call must have removed its own.
  EXPECT_EQ(installed_progress_reporters(), 1u);

  // Without a reporter the outer one stays current inside the call; a frame error
  // (unknown type) restores as well.
  ASSERT_TRUE(dispatch_effect(c.request("lut"), services()));
  EXPECT_EQ(g_seen.reporter, outer);
  EXPECT_FALSE(dispatch_effect(c.request("nope"), services()));
  EXPECT_EQ(current_video_consumer(), "walk");
  EXPECT_EQ(current_progress_reporter(), outer);

  // Undone in the reverse order of the set-up, so that the thread is left as the test found it and
  // later tests start without a consumer or reporter.
  restore_progress_scope(outer_scope);
  restore_current_video_consumer(std::move(before));
  EXPECT_EQ(installed_progress_reporters(), 0u);
  EXPECT_FALSE(progress_reporter_active());
  EXPECT_EQ(current_progress_reporter(), nullptr);
  EXPECT_FALSE(current_video_consumer().has_value());
}

TEST_F(DispatchFrame, EditorTablesListOnlyKnownTypes) {
  // These are the real registered arms, not the kArms table of this test, so a row with a misspelt
  // type or without a function is caught here.
  for (const CpuEffectArm& arm : cpu_effect_arms()) {
    EXPECT_TRUE(name_in(kCpuEffectTypes, arm.type)) << arm.type;
    EXPECT_NE(arm.run, nullptr) << arm.type;
  }
  // A fixed count: adding or removing a type means changing this number as well.
  EXPECT_EQ(std::size(kCpuEffectTypes), 51u);
  // Every umbrella is a known type.
  for (const CpuUmbrella& u : kCpuUmbrellas) EXPECT_TRUE(name_in(kCpuEffectTypes, u.type));
}

}  // namespace
}  // namespace quorvane::effects
