#include "effects/light/long_shadow.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "gpu/light/field_long_shadow.h"

namespace quorvane::effects {

std::optional<ResolvedLongShadow> resolve_long_shadow_params(const LongShadowParameters& p,
                                                             uint32_t width, uint32_t height) {
  ResolvedLongShadow r;
  r.length_px = std::max(p.longShadowLength, 0.0f);
  if (p.longShadowLengthUnit == "%" || p.longShadowLengthUnit == "percent") {
    r.length_px = r.length_px * static_cast<float>(std::min(width, height)) / 100.0f;
  }
  // An endless reach (1e39 in a project) is held to the farthest one, whose taps the program
  // can still place; at infinity they were not numbers and the shadow vanished.
  r.length_px = runtime::held_length_px(r.length_px);
  // An infinite angle (1e39 in a project) has no direction and casts along 0 degrees: its
  // cosine would send a direction that is not a number.
  const float angle = std::isfinite(p.longShadowAngle) ? p.longShadowAngle * 0.017453292f : 0.0f;
  r.dir_x = std::cos(angle);
  r.dir_y = std::sin(angle);
  r.softness = std::clamp(p.longShadowSoftness, 0.0f, 1.0f);
  r.intensity = std::max(p.longShadowIntensity, 0.0f);
  r.threshold = std::clamp(p.longShadowThreshold, 0.0f, 1.0f);
  r.knee = std::clamp(p.longShadowKnee, 0.0f, 0.5f);
  r.samples = std::clamp<uint32_t>(p.longShadowSamples, 1, 256);
  r.ink_r = p.longShadowColor[0];
  r.ink_g = p.longShadowColor[1];
  r.ink_b = p.longShadowColor[2];
  r.ink_alpha = std::min(p.longShadowColor[3] / 255.0f, 1.0f);
  r.normal_blend = p.longShadowBlend == "normal" || p.longShadowBlend == "source-over";
  if (r.length_px < 0.001f || r.intensity < 0.0001f || r.ink_alpha < 0.0001f) return std::nullopt;
  return r;
}

gpu::DirGatherParams long_shadow_block(const ResolvedLongShadow& r, uint32_t width,
                                       uint32_t height) {
  gpu::DirGatherParams b;
  b.width = width;
  b.height = height;
  b.mode = 2;
  b.samples = r.samples;
  b.dir_x = r.dir_x;
  b.dir_y = r.dir_y;
  b.length_px = r.length_px;
  b.p0 = r.threshold;
  b.p1 = r.knee;
  b.p2 = r.softness;
  b.p3 = r.intensity;
  b.p4 = r.ink_alpha;
  b.ink_r = r.ink_r;
  b.ink_g = r.ink_g;
  b.ink_b = r.ink_b;
  b.blend_mode = r.normal_blend ? 1.0f : 0.0f;
  return b;
}

std::expected<std::vector<uint8_t>, std::string> apply_enhanced_long_shadow(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const LongShadowParameters& p,
    std::span<const uint8_t> caster, uint32_t caster_width, uint32_t caster_height) {
  if (pixels.size() != runtime::frame_length(width, height) || caster_width != width ||
      caster_height != height) {
    return std::unexpected("Enhanced Long Shadow inputs do not match the declared dimensions");
  }
  const auto r = resolve_long_shadow_params(p, width, height);
  if (!r) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  if (caster.size() != uint64_t{width} * height) {
    return std::unexpected("field long-shadow inputs do not match the declared dimensions");
  }
  std::vector<float> field(caster.size());
  std::transform(caster.begin(), caster.end(), field.begin(),
                 [](uint8_t b) { return static_cast<float>(b) / 255.0f; });
  auto out = gpu::run_field_long_shadow(pixels, field, long_shadow_block(*r, width, height));
  if (!out) return std::unexpected(runtime::requires_gpu_message("Enhanced Long Shadow", out.error()));
  return out;
}

namespace {
// The record for a render at `render_scale`: a reach in pixels shrinks with a reduced render.
void long_shadow_follow_render_scale(LongShadowParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.longShadowLength, p.longShadowLengthUnit, render_scale);
}
}  // namespace

// The caster is the caller's resolved "casterField"; the arm does not resolve fields itself.
std::expected<CpuArmResult, std::string> run_long_shadow_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_long_shadow_parameters, call.parameters,
                                       ParameterError::long_shadow);
  if (!record) return std::unexpected(std::move(record.error()));
  long_shadow_follow_render_scale(*record, call.request.render_scale);
  if (call.plan == nullptr) return std::unexpected("Long Shadow execution plan missing");
  const DispatchRequest& r = call.request;
  // The caller's fields, or the plan's fields resolved here when the caller gave none.
  auto fields = plan_fields_of(call);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto found = fields->map().find("casterField");
  if (found == fields->map().end()) return std::unexpected("Long Shadow is missing casterField");
  const ResolvedEffectField* caster = &found->second;
  auto out = apply_enhanced_long_shadow(r.pixels, r.width, r.height, *record, caster->bytes,
                                        caster->width, caster->height);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: no shadow hands the input back (before the plan check); the caster is
// the resolved resident "casterField", never resolved here.
ResidentResult run_long_shadow_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_long_shadow_parameters, call.parameters,
                                       ParameterError::long_shadow);
  if (!record) return std::unexpected(std::move(record.error()));
  long_shadow_follow_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const auto r = resolve_long_shadow_params(*record, in->width, in->height);
  if (!r) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  const gpu::DirGatherParams block = long_shadow_block(*r, in->width, in->height);
  if (call.plan == nullptr) return std::unexpected(std::string("Long Shadow execution plan missing"));
  const gpu::LayerBuffer* caster = resident_field_buffer(call, "casterField");
  if (caster == nullptr) {
    return std::unexpected(std::string("Long Shadow is missing resident casterField"));
  }
  auto pipeline = gpu::shared_field_long_shadow_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  return one_pass_frame(
      gpu::encode_field_long_shadow_pass(**pipeline, *in->context, block, *in->buffer, *caster),
      *in);
}

}  // namespace quorvane::effects
