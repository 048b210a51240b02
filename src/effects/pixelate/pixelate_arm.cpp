// The pixelate arm of `dispatch_effect` (a sub-kind of "data_corruption").
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/pixelate/pixelate.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_pixelate_arm(const CpuArmCall& call) {
  auto params = parse_pixelate_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::pixelate, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = run_pixelate(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

}  // namespace quorvane::effects
