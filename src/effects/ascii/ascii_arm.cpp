// The ASCII arm of `dispatch_effect` (a sub-kind of "texture").
#include "effects/ascii/ascii.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_ascii_arm(const CpuArmCall& call) {
  auto params = parse_ascii_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::ascii, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_ascii(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

}  // namespace quorvane::effects
