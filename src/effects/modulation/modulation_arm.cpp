// The "modulation" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/modulation/modulation.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_modulation_arm(const CpuArmCall& call) {
  auto params = parse_modulation_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::modulation, std::move(params.error())));
  const DispatchRequest& r = call.request;
  auto out = run_modulation(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
