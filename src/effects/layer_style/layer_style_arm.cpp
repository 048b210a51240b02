// The layer style arm of `dispatch_effect` (effect type "layer_style"). A drop shadow needs
// the execution plan; its caster is the caller's resolved "casterField" when there is one
// (never resolved here), otherwise the layer's own alpha.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/layer_style/layer_style.h"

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

}  // namespace quorvane::effects
