// The "reaction_fusion" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/reaction_fusion/reaction_fusion.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_reaction_fusion_arm(const CpuArmCall& call) {
  auto params = parse_reaction_fusion_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::flow, std::move(params.error())));
  const DispatchRequest& r = call.request;
  auto out = apply_reaction_fusion(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
