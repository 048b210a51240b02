// The GPU-resident executor's frame with test arms and a stand-in GPU: the four outcomes,
// the declines, the effective kind, filter-only arms and the resident field checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/effect_types.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"

namespace quorvane::effects {
namespace {

using json::Value;

// The arm tables hold plain function pointers, which cannot capture test state, so the arms report
// through these globals. Every test arm in this file adds to this counter, including those that
// decline or fail.
int g_arm_calls = 0;
// The kind the last recording arm was given. `height_arm` puts "height:" in front, so a test can
// tell which of the two tables was used.
std::string g_kind;
// Written only by `new_frame_arm` and not reset by `SetUp`, so it means something only after a
// call that ran that arm.
bool g_had_fields = false;
// A weak pointer, so that recording the input does not keep it alive. That lets a test ask whether
// the executor has released its own reference after the call.
std::weak_ptr<const void> g_seen_input;

// Records a new output buffer.
ResidentResult new_frame_arm(const ResidentArmCall& c) {
  ++g_arm_calls;
  g_kind = std::string(c.kind);
  g_had_fields = c.fields != nullptr;
  g_seen_input = c.input_buffer;
  // The frame carries a buffer and no CPU bytes, which makes it GPU-resident. The buffer is an
  // opaque `const void` pointer, so a shared int will do where tests compare only pointers.
  ResidentFrame out{c.request.input.width, c.request.input.height, nullptr,
                    std::make_shared<const int>(2)};
  return ResidentOutcome::new_frame(std::move(out));
}

// Identity parameters: hands the input back.
ResidentResult identity_arm(const ResidentArmCall& c) {
  ++g_arm_calls;
  return ResidentOutcome::unchanged(c.request.input);
}

// A case the GPU path does not cover.
ResidentResult declining_arm(const ResidentArmCall&) {
  ++g_arm_calls;
  // A decline is a successful result with its own outcome kind, not an error, so callers must look
  // at `kind` as well as at whether the result has a value.
  return ResidentOutcome::not_resident();
}

// A record that does not read.
ResidentResult failing_arm(const ResidentArmCall&) {
  ++g_arm_calls;
  // `parameter_error` puts "Invalid bit crush parameters: " before this detail; `TheFourOutcomes`
  // checks the joined text.
  return std::unexpected(parameter_error(ParameterError::bit_crush, "invalid type: string"));
}

// The flag marks filter-only arms: `toon` runs as a sub-kind of `filter` but declines when it is
// the effect type itself. `compression` is left out on purpose of the tests, which use it as a
// kind with no arm.
constexpr ResidentEffectArm kArms[] = {
    {"lut", &new_frame_arm, false},      {"translate", &identity_arm, false},
    {"wave", &new_frame_arm, false},     {"bit_crush", &failing_arm, false},
    {"pixelate", &declining_arm, false}, {"toon", &new_frame_arm, true},
    {"luma_key", &new_frame_arm, false},
};

ResidentResult height_arm(const ResidentArmCall& c) {
  ++g_arm_calls;
  g_kind = "height:" + std::string(c.kind);
  return ResidentOutcome::unchanged(c.request.input);
}
// `frosted_glass` is absent from `kArms`, so a call can reach an arm for it only through this
// table.
constexpr ResidentHeightFieldArm kHeightArms[] = {{"frosted_glass", &height_arm}};

// Turning this off makes `fake_gpu` report no GPU. The empty handles it returns otherwise are
// enough because no fake or test arm looks inside them.
bool g_gpu = true;
std::optional<GpuHandles> fake_gpu() {
  if (!g_gpu) return std::nullopt;
  return GpuHandles{};
}

int g_uploads = 0;
// Copies the bytes into a new buffer and keeps no reference, so the buffer lives just as long as
// the executor or an arm holds it. `f.bytes` must not be null, as it is dereferenced unchecked.
std::expected<std::shared_ptr<const void>, std::string> fake_upload(const ResidentFrame& f,
                                                                    const GpuHandles&) {
  ++g_uploads;
  return std::shared_ptr<const void>(std::make_shared<const std::vector<uint8_t>>(*f.bytes));
}

int g_resolves = 0;
// Answers with one field for each field in the plan, under the name and semantic the plan asks
// for, so the executor's field checks are satisfied. Setting `fieldFail` in the parameters gives
// the error path instead.
std::expected<ResidentFieldMap, std::string> fake_resolve(const GpuHandles&,
                                                          const EffectExecutionPlan& plan,
                                                          const Value& params,
                                                          const std::shared_ptr<const void>&,
                                                          uint32_t, uint32_t, float) {
  ++g_resolves;
  if (params.value("fieldFail", false)) return std::unexpected("field resolution failed");
  ResidentFieldMap m;
  for (auto& r : plan.fields)
    m[r.name] = ResidentEffectField{std::make_shared<const int>(1), r.semantic};
  return m;
}

// Covers the three results a plan builder can give: a plan, an error for `badplan`, and nullopt
// for a kind that needs no plan.
PlanOutcome plan_builder(std::string_view type, const Value& params, uint8_t tier) {
  std::string kind(type);
  // A string `effectType` replaces the type: `distortion` with `wave` is planned as `wave`. With
  // `effectType` 4 the kind stays `distortion`, which has no plan here.
  if (params.is_object() && params.contains("effectType") && params["effectType"].is_string())
    kind = params["effectType"].get<std::string>();
  if (kind == "wave" || kind == "frosted_glass") {
    EffectExecutionPlan p;
    p.kind = kind;
    p.quality_tier = tier;
    p.fields = {{kind == "wave" ? "regionField" : "heightField",
                 kind == "wave" ? EffectFieldSemantic::opacity : EffectFieldSemantic::height,
                 kind == "wave"}};
    return p;
  }
  if (kind == "badplan") return std::unexpected("no plan for you");
  return std::nullopt;
}

// The members are filled by position, so the order must follow the declaration of
// `ResidentServices`.
ResidentServices services() {
  return ResidentServices{&plan_builder, &fake_gpu, &fake_upload,
                          &fake_resolve, kArms,     kHeightArms};
}

// Owns what a request refers to. The request stores the address of `params`, so a `Call` must
// outlive its requests, and a later change to `params` is seen by a request already made.
struct Call {
  Value params = Value::object();
  // GPU-resident by default, with a buffer and no bytes, so a call with this input needs no
  // upload.
  ResidentFrame input{4, 2, nullptr, std::make_shared<const int>(7)};
  ResidentRequest request(std::string_view type) {
    ResidentRequest r;
    r.effect_type = type;
    r.input = input;
    r.parameters = &params;
    return r;
  }
};

class ResidentFrameTest : public ::testing::Test {
protected:
  // The globals outlive each test. `g_gpu` is restored here as well because an ASSERT that fails
  // while it is off returns before the test can turn it back on.
  void SetUp() override {
    g_arm_calls = 0;
    g_uploads = 0;
    g_resolves = 0;
    g_gpu = true;
    g_kind.clear();
  }
};

TEST_F(ResidentFrameTest, TheFourOutcomes) {
  Call c;
  auto fresh = execute_effect_resident(c.request("lut"), services());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->kind, ResidentOutcomeKind::frame);
  EXPECT_TRUE(fresh->frame.gpu_resident());
  EXPECT_NE(fresh->frame.buffer, c.input.buffer);
  EXPECT_EQ(fresh->frame.width, 4u);

  auto same = execute_effect_resident(c.request("translate"), services());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->kind, ResidentOutcomeKind::unchanged);
  // Shared, not copied: the same buffer, one more reference to it.
  EXPECT_EQ(same->frame.buffer.get(), c.input.buffer.get());
  // The two owners are `c.input` and the returned frame. The request was a temporary and is gone
  // by now, so a count of 3 would mean that something kept an extra reference.
  EXPECT_EQ(c.input.buffer.use_count(), 2);

  // `compression` has neither a plan nor an entry in the test tables, so the executor declines
  // without running an arm.
  auto declined = execute_effect_resident(c.request("compression"), services());
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->kind, ResidentOutcomeKind::not_resident);

  c.params = Value{{"effectType", "bit_crush"}};
  auto failed = execute_effect_resident(c.request("data_corruption"), services());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Invalid bit crush parameters: invalid type: string");
}

TEST_F(ResidentFrameTest, DeclinesBeforeAnyArm) {
  Call c;
  // `lut` has an arm that would succeed, so the missing GPU alone causes this decline.
  g_gpu = false;
  auto r = execute_effect_resident(c.request("lut"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ResidentOutcomeKind::not_resident);
  g_gpu = true;

  // An empty frame is declined, not reported as an error, even with the GPU back on.
  c.input.width = 0;
  r = execute_effect_resident(c.request("lut"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ResidentOutcomeKind::not_resident);

  // Umbrellas without a string effectType decline, and so does a sub-kind as the type
  // only where it is filter-only.
  Call d;
  for (Value p : {Value::object(), Value{{"effectType", 4}}}) {
    d.params = p;
    r = execute_effect_resident(d.request("distortion"), services());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ResidentOutcomeKind::not_resident);
  }
  d.params = Value::object();
  r = execute_effect_resident(d.request("toon"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ResidentOutcomeKind::not_resident);
  // Checks all the declines above at once, so it has to stay ahead of the requests below, which do
  // run arms.
  EXPECT_EQ(g_arm_calls, 0);

  d.params = Value{{"effectType", "toon"}};
  r = execute_effect_resident(d.request("filter"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ResidentOutcomeKind::frame);
  // matte is an umbrella on this path.
  d.params = Value{{"effectType", "luma_key"}};
  r = execute_effect_resident(d.request("matte"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ResidentOutcomeKind::frame);
  // An arm's own decline.
  d.params = Value{{"effectType", "pixelate"}};
  // Unlike the earlier declines, this one comes from inside an arm: `pixelate` maps to
  // `declining_arm`, and the executor passes its outcome on.
  r = execute_effect_resident(d.request("data_corruption"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, ResidentOutcomeKind::not_resident);
}

// The editor's own CPU-visible arms decide what the resident arms may take: a record that
// `dispatch_effect` refuses (a sub-kind under another umbrella, a sub-kind as the effect type)
// is not resident either, so it fails the same way with a GPU and without one.
TEST_F(ResidentFrameTest, KindsTheCpuVisibleDispatchRefusesAreNotResident) {
  // Every kind used in the cases below has an arm here that would succeed, so a `not_resident`
  // result cannot come from a missing entry.
  static constexpr ResidentEffectArm kReachArms[] = {
      {"noise", &new_frame_arm, false},
      {"data_mask", &new_frame_arm, false},
      {"sixteen_bit_grid", &new_frame_arm, false},
      {"vignette", &new_frame_arm, false},
      {"mirror_tile", &new_frame_arm, false},
      {"color_key", &new_frame_arm, false},
      {"generative", &new_frame_arm, false},
      {"toon", &new_frame_arm, true},
  };
  // Starts from the editor's services and replaces the plan builder, the GPU callbacks and the arm
  // table, so the test needs no real GPU. Members not assigned here keep the editor's values.
  ResidentServices editor = default_resident_services();
  editor.build_plan = &plan_builder;
  editor.acquire_gpu = &fake_gpu;
  editor.ensure_gpu_resident = &fake_upload;
  editor.resolve_fields = &fake_resolve;
  editor.arms = kReachArms;
  struct ReachCase {
    const char* type;
    const char* effect_type;  // nullptr: no effectType
    bool resident;
    // Defaults to `resident`, which is declared earlier and so already set. Rows give a fourth
    // value only where the two differ: `filter` with `noise` is not resident, yet the CPU has an
    // arm for it.
    bool cpu_arm = resident;  // whether `dispatch_effect` has an arm for the record
  };
  // The same kind is tried under different umbrellas, since the pair matters: `noise` is resident
  // under `data_corruption` and `distortion` but not under `texture`.
  const ReachCase cases[] = {
      {"data_corruption", "data_mask", false},
      {"data_corruption", "sixteen_bit_grid", false},
      {"texture", "data_mask", true},
      {"texture", "sixteen_bit_grid", true},
      {"noise", nullptr, false},
      {"mirror_tile", nullptr, false},
      {"vignette", nullptr, false},
      {"data_mask", nullptr, false},
      {"data_corruption", "noise", true},
      {"distortion", "noise", true},
      {"texture", "noise", false},
      {"surface", "vignette", true},
      {"texture", "vignette", false},
      {"distortion", "mirror_tile", true},
      {"data_corruption", "mirror_tile", false},
      {"filter", "noise", false, true},  // the general filter family on the CPU
      {"filter", "toon", true},
      {"matte", "color_key", true},
      {"matte", "noise", false, true},  // the CPU matte keys luminance
      {"texture", "color_key", false},
      {"generative", nullptr, true},
  };
  for (const ReachCase& rc : cases) {
    SCOPED_TRACE(std::string(rc.type) + " / " + (rc.effect_type ? rc.effect_type : "-"));
    Call c;
    if (rc.effect_type != nullptr) c.params = Value{{"effectType", rc.effect_type}};
    // Reset for each row, as `SetUp` runs once for the whole test and the check below expects
    // exactly 0 or 1.
    g_arm_calls = 0;
    auto r = execute_effect_resident(c.request(rc.type), editor);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind,
              rc.resident ? ResidentOutcomeKind::frame : ResidentOutcomeKind::not_resident);
    EXPECT_EQ(g_arm_calls, rc.resident ? 1 : 0);
    // What stays resident is what the CPU-visible dispatch takes; what it refuses, the walk
    // hands to it to fail with its own text.
    EXPECT_EQ(select_cpu_arm(rc.type, c.params, cpu_effect_arms()).has_value(), rc.cpu_arm);
  }
}

TEST_F(ResidentFrameTest, CpuInputIsUploadedOnceAndFieldsResolvedWhenThePlanListsThem) {
  Call c;
  // 4 x 2 pixels at 4 bytes each make the 32 bytes. There is no buffer, so the executor has to
  // upload before it can call the arm.
  c.input = ResidentFrame{4, 2, std::make_shared<const std::vector<uint8_t>>(32, 9), nullptr};
  c.params = Value{{"effectType", "wave"}};
  auto r = execute_effect_resident(c.request("distortion"), services());
  ASSERT_TRUE(r);
  EXPECT_EQ(g_uploads, 1);
  EXPECT_EQ(g_resolves, 1);
  EXPECT_TRUE(g_had_fields);
  // The arm is told the sub-kind, not the umbrella type `distortion`.
  EXPECT_EQ(g_kind, "wave");
  EXPECT_TRUE(g_seen_input.expired());  // the call's reference went with it

  // `effectType` is still `wave` and the input still has only CPU bytes, so this call uploads
  // again before field resolution fails. It accounts for the second upload counted below.
  c.params["fieldFail"] = true;
  r = execute_effect_resident(c.request("distortion"), services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "field resolution failed");

  // No plan: no field map.
  Call d;
  ASSERT_TRUE(execute_effect_resident(d.request("lut"), services()));
  // The first `wave` call left this true, so false shows that the `lut` arm ran and was given no
  // fields.
  EXPECT_FALSE(g_had_fields);
  EXPECT_EQ(g_uploads, 2);  // one upload a call; a GPU-resident input is not uploaded

  Call e;
  e.params = Value{{"effectType", "badplan"}};
  r = execute_effect_resident(e.request("surface"), services());
  ASSERT_FALSE(r);
  // The plan builder's message comes back unchanged, and the call fails instead of falling back to
  // a decline.
  EXPECT_EQ(r.error(), "no plan for you");
}

TEST_F(ResidentFrameTest, ResidentFieldChecksAndHeightFieldRoute) {
  // Fields resolved by the caller, together with their plan. The request below has type `surface`
  // and no `effectType`, so `frosted_glass` can come only from this plan.
  ResolvedResidentEffectFields fields;
  fields.plan.kind = "frosted_glass";
  fields.plan.fields = {{"heightField", EffectFieldSemantic::height, false}};
  fields.fields["heightField"] = {std::make_shared<const int>(0), EffectFieldSemantic::depth};
  Call c;
  auto req = c.request("surface");
  // The request keeps a pointer, so the later edits to `fields` take effect without building a new
  // request.
  req.resolved_fields = &fields;
  auto r = execute_effect_resident(req, services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "frosted_glass resident field `heightField` has Depth semantics; expected Height");
  // With the entry gone the name check fails, which has a different message from the wrong
  // semantic above.
  fields.fields.clear();
  r = execute_effect_resident(req, services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "frosted_glass is missing required resident field `heightField`");
  EXPECT_EQ(g_arm_calls, 0);

  // The checks come before the GPU declines.
  g_gpu = false;
  // The field is still missing here. An error, where a missing GPU alone would give a
  // `not_resident` value, shows which check runs first.
  EXPECT_FALSE(execute_effect_resident(req, services()));
  g_gpu = true;

  fields.fields["heightField"] = {std::make_shared<const int>(0), EffectFieldSemantic::height};
  r = execute_effect_resident(req, services());
  ASSERT_TRUE(r);
  EXPECT_EQ(g_kind, "height:frosted_glass");
  // The supplied fields are used as they are: `fake_resolve` is not called even on the successful
  // run.
  EXPECT_EQ(g_resolves, 0);
}

TEST_F(ResidentFrameTest, EditorTablesListOnlyKnownKinds) {
  // Checks one direction only: each arm's kind must be in the list, but a listed kind without an
  // arm does not fail this loop.
  for (const ResidentEffectArm& arm : resident_effect_arms()) {
    EXPECT_TRUE(name_in(kResidentEffectKinds, arm.kind)) << arm.kind;
  }
  // Adding or removing a kind means changing this number too.
  EXPECT_EQ(std::size(kResidentEffectKinds), 146u);
  EXPECT_EQ(resident_effective_kind("matte", Value{{"effectType", "color_key"}}), "color_key");
  // An umbrella without a sub-kind yields an empty name, while `generative` below keeps its own
  // name whatever `effectType` says.
  EXPECT_EQ(resident_effective_kind("texture", Value::object()), "");
  EXPECT_EQ(resident_effective_kind("generative", Value{{"effectType", "x"}}), "generative");
}

}  // namespace
}  // namespace quorvane::effects
