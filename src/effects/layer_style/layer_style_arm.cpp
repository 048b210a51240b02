// The layer style arms (effect type "layer_style"). A drop shadow needs the execution plan
// on both paths; its caster is the caller's resolved "casterField" when there is one (never
// resolved here), otherwise the layer's own alpha. The resident arm runs the style's GPU
// passes on the resident input.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/layer_style/layer_style.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/layer_style/layer_style_pass.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_layer_style_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_layer_style_parameters, call.parameters,
                                       ParameterError::layer_style);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->effectType == "drop_shadow" && call.plan == nullptr) {
    return std::unexpected("Drop Shadow execution plan missing");
  }
  const DispatchRequest& r = call.request;
  std::optional<MaskBuffer> caster;
  if (r.resolved_fields != nullptr) {
    auto it = r.resolved_fields->fields.find("casterField");
    if (it != r.resolved_fields->fields.end()) {
      auto mask = mask_from_bytes(it->second.width, it->second.height, it->second.bytes);
      if (!mask) return std::unexpected(std::move(mask.error()));
      caster = std::move(*mask);
    }
  }
  auto out = composite_layer_style_mask(r.pixels, r.width, r.height, r.render_scale, *record,
                                        caster ? &*caster : nullptr);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_layer_style_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_layer_style_parameters, call.parameters,
                                       ParameterError::layer_style);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->effectType == "drop_shadow" && call.plan == nullptr) {
    return std::unexpected(std::string("Drop Shadow execution plan missing"));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  auto plan = layer_style_gpu_plan(*record, in->width, in->height, call.request.render_scale);
  if (!plan) {
    // A length past the GPU's 32-bit radius (1e39 in a project reads as infinity) is drawn by
    // the CPU-visible style, which takes any length, instead of failing the render.
    if (plan.error().starts_with("Mask radius ")) return ResidentOutcome::not_resident();
    return std::unexpected(std::move(plan.error()));
  }
  auto masks = gpu::shared_mask_pipelines();
  if (!masks) return std::unexpected(masks.error());
  auto core = gpu::shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  return one_pass_frame(
      gpu::encode_layer_style(**masks, (*core)->scalar_blur, *in->context, *in->buffer, in->width,
                              in->height, *plan, resident_field_buffer(call, "casterField")),
      *in);
}

}  // namespace quorvane::effects
