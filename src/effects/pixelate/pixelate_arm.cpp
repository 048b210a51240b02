// The pixelate arms of `dispatch_effect` (a sub-kind of "data_corruption") and of
// `execute_effect_resident`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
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

// The passes on the resident input. The median, and a GPU that cannot run the passes (no
// programs, a frame beyond the largest binding), decline: the CPU route then runs.
ResidentResult run_pixelate_resident_arm(const ResidentArmCall& call) {
  auto params = parse_pixelate_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::pixelate, std::move(params.error())));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const PixelateResolved r = pixelate_resident_params(*params, in->width, in->height);
  if (r.sample == PixelateSample::median) return ResidentOutcome::not_resident();
  auto out = pixelate_encode(*in->context, *in->buffer, in->width, in->height, r);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
