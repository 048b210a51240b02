// The "recursive_feedback" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/recursive_feedback/recursive_feedback.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_recursive_feedback_arm(const CpuArmCall& call) {
  auto params = parse_recursive_feedback_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::recursive_feedback, std::move(params.error())));
  }
  const DispatchRequest& r = call.request;
  auto out = apply_recursive_feedback(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
