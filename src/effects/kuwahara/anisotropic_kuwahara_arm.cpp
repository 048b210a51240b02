// The "anisotropic_kuwahara" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/kuwahara/anisotropic_kuwahara.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_anisotropic_kuwahara_arm(const CpuArmCall& call) {
  auto params = parse_anisotropic_kuwahara_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::anisotropic_kuwahara, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_anisotropic_kuwahara(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

}  // namespace quorvane::effects
