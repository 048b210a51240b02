// The sparkle arm of `dispatch_effect` (a sub-kind of "surface").
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/sparkle/sparkle.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_sparkle_arm(const CpuArmCall& call) {
  auto params = parse_sparkle_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::sparkle, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_sparkle(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

}  // namespace quorvane::effects
