// The pixel lengths of an effect field input (blurPx, erodePx, dilatePx) are full-resolution
// pixels: a render at scale s shrinks them by s on every road a field takes (the cached walk,
// the CPU dispatch, the resident walk and the resident executor), so a preview at half scale
// shapes its field exactly as the full render shapes one of half the length. The resident
// roads run on lavapipe.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/dispatch/resident_dispatch.h"
#include "gpu/layer/layer_buffer.h"
#include "render_test_support.h"
#include "renderer/resident/resident_walk.h"

namespace quorvane::renderer {
namespace field_render_scale_test {

namespace fx = quorvane::effects;

constexpr uint32_t kW = 24;
constexpr uint32_t kH = 16;

// "glow" asks for a required opacity field "scaledField".
fx::PlanOutcome scaled_field_plan(std::string_view type, const json::Value&, uint8_t tier) {
  if (type != "glow") return std::optional<fx::EffectExecutionPlan>{};
  fx::EffectExecutionPlan plan;
  plan.kind = "glow";
  plan.quality_tier = tier;
  plan.fields = {fx::EffectFieldRequirement{"scaledField", fx::EffectFieldSemantic::opacity}};
  return std::optional<fx::EffectExecutionPlan>{std::move(plan)};
}

// Opaque on the left half, transparent on the right: a hard edge every length moves.
std::vector<uint8_t> half_opaque_pixels() {
  std::vector<uint8_t> px(size_t{kW} * kH * 4, 40);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) px[(size_t{y} * kW + x) * 4 + 3] = x < kW / 2 ? 255 : 0;
  }
  return px;
}

struct LengthCase {
  const char* member;
  const char* source;  // "sourceAlpha" (never cached) or "procedural" (cached by its input)
};

// Every length member from every kind of raw mask.
const LengthCase kLengthCases[] = {
    {"blurPx", "sourceAlpha"}, {"erodePx", "sourceAlpha"}, {"dilatePx", "sourceAlpha"},
    {"blurPx", "procedural"},  {"erodePx", "procedural"},  {"dilatePx", "procedural"},
};

json::Value field_params(const LengthCase& c, double length) {
  json::Value source{{"kind", c.source}};
  if (std::string_view(c.source) == "procedural") {
    source = json::Value{{"kind", "procedural"},
                         {"shape",
                          {{"kind", "rectangle"},
                           {"center_x", 0.5},
                           {"center_y", 0.5},
                           {"width", 0.5},
                           {"height", 0.75},
                           {"roundness", 0.0}}},
                         {"feather", 0.0}};
  }
  json::Value field{{"source", source}};
  field[c.member] = length;
  return json::Value{{"scaledField", field}};
}

EffectDescriptor scaled_glow(json::Value params) {
  return std::get<EffectDescriptor>(test::effect("fx", "glow", std::move(params)).value);
}

// The three renders each case compares: 2L at half scale, L at full scale, 2L at full scale.
struct ScaledRuns {
  std::vector<uint8_t> double_at_half, single_at_full, double_at_full;
};

void expect_scaled_like_full(const ScaledRuns& r) {
  EXPECT_EQ(r.double_at_half, r.single_at_full);
  EXPECT_NE(r.double_at_full, r.single_at_full);
}

std::vector<uint8_t> bytes_of_resident(const gpu::GpuContext& context,
                                       const fx::ResidentEffectField& f) {
  const auto& buffer = *static_cast<const gpu::LayerBuffer*>(f.buffer.get());
  auto bytes = gpu::read_back_layer_buffer(context, buffer, uint64_t{kW} * kH * 4, kW, kH);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<uint8_t>{};
}

class FieldRenderScale : public ::testing::Test {
protected:
  FieldRenderScale()
      : dispatch_{
            scaled_field_plan, fx::default_dispatch_services().resolve_field, test::kTestArms, {}} {
    services_.dispatch = &dispatch_;
  }

  StackWalkContext context_at(float scale) {
    StackWalkContext ctx = test::walk_context(nullptr, kW, kH);
    ctx.services = &services_;
    ctx.scale = scale;
    return ctx;
  }

  std::vector<uint8_t> cached_walk_field(const json::Value& params, float scale) {
    auto r = resolve_effect_fields(scaled_glow(params), pixels_, kW, kH, context_at(scale), nullptr,
                                   false);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r || !*r) return {};
    return (*r)->fields.at("scaledField").bytes;
  }

  std::vector<uint8_t> dispatch_field(const json::Value& params, float scale) {
    auto plan = scaled_field_plan("glow", params, 4);
    auto r =
        fx::resolve_plan_fields(**plan, params, pixels_, kW, kH, dispatch_.resolve_field, scale);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return {};
    return r->at("scaledField").bytes;
  }

  const std::vector<uint8_t> pixels_ = half_opaque_pixels();
  fx::DispatchServices dispatch_;
  WalkServices services_;
};

TEST_F(FieldRenderScale, CpuRoadsShapeAHalfScaleFieldLikeTheFullRender) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(std::string(c.member) + " from " + c.source);
    expect_scaled_like_full({cached_walk_field(field_params(c, 4), 0.5f),
                             cached_walk_field(field_params(c, 2), 1.0f),
                             cached_walk_field(field_params(c, 4), 1.0f)});
    expect_scaled_like_full({dispatch_field(field_params(c, 4), 0.5f),
                             dispatch_field(field_params(c, 2), 1.0f),
                             dispatch_field(field_params(c, 4), 1.0f)});
  }
}

class FieldRenderScaleResident : public FieldRenderScale {
protected:
  void SetUp() override {
    auto e = shared_resident_env();
    ASSERT_TRUE(e.has_value()) << e.error();
    env_ = *e;
    frame_ = gpu::layer_frame_from_cpu_pixels(share_bytes(pixels_), kW, kH);
  }

  std::vector<uint8_t> resident_walk_field(const json::Value& params, float scale) {
    gpu::ResidentBatch batch;
    auto r = resolve_effect_fields_resident(
        scaled_glow(params), frame_, context_at(scale), nullptr, false, batch, env_,
        [this] { return gpu::ensure_gpu_resident(frame_, *env_.context); });
    discard_resident_batch(batch);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r || !*r) return {};
    return bytes_of_resident(*env_.context, (*r)->fields.at("scaledField"));
  }

  std::vector<uint8_t> executor_field(const json::Value& params, float scale) {
    auto handles = fx::acquire_shared_gpu();
    EXPECT_TRUE(handles.has_value());
    if (!handles) return {};
    auto plan = scaled_field_plan("glow", params, 4);
    const auto input =
        std::make_shared<const gpu::LayerBuffer>(gpu::ensure_gpu_resident(frame_, *env_.context));
    auto r = fx::resolve_executor_fields(*handles, **plan, params, input, kW, kH, scale);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return {};
    return bytes_of_resident(*env_.context, r->at("scaledField"));
  }

  ResidentEnv env_;
  gpu::LayerFrame frame_;
};

// The procedural cases also go through the resident field cache, keyed by the scaled input:
// the full-scale field of length L is stored first, and the half-scale render of 2L must find
// it rather than an entry of its own.
TEST_F(FieldRenderScaleResident, GpuRoadsShapeAHalfScaleFieldLikeTheFullRender) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(std::string(c.member) + " from " + c.source);
    const std::vector<uint8_t> single = resident_walk_field(field_params(c, 2), 1.0f);
    expect_scaled_like_full({resident_walk_field(field_params(c, 4), 0.5f), single,
                             resident_walk_field(field_params(c, 4), 1.0f)});
    expect_scaled_like_full({executor_field(field_params(c, 4), 0.5f),
                             executor_field(field_params(c, 2), 1.0f),
                             executor_field(field_params(c, 4), 1.0f)});
  }
}

}  // namespace field_render_scale_test
}  // namespace quorvane::renderer
