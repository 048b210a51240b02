// The "lut" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/lut/lut_effect.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_lut_arm(const CpuArmCall& call) {
  auto params = parse_lut_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::lut, std::move(params.error())));
  const DispatchRequest& r = call.request;
  auto out = apply_lut(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
