// The warps of the "distortion" umbrella in `dispatch_effect`: every warp sub-kind, and
// "distortion" itself, which keeps the record's own `distortionType`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/distortion/distortion_kernel.h"
#include "effects/distortion/warp_resident.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_distortion_arm(const CpuArmCall& call) {
  auto params = parse_distortion_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::distortion, std::move(params.error())));
  }
  if (call.kind != "distortion") params->distortionType = std::string(call.kind);
  const DispatchRequest& request = call.request;
  auto out = apply_distortion(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_distortion_resident_arm(const ResidentArmCall& call) {
  auto params = parse_distortion_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::distortion, std::move(params.error())));
  }
  if (call.kind != "distortion") params->distortionType = std::string(call.kind);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  auto resolved = distortion_resident_params(*params, w, h);
  if (!resolved) return ResidentOutcome::not_resident();  // no resident form
  return composite_region_resident(
      call, run_warp_block_resident(call, resolve_distortion_params(*resolved, w, h)));
}

}  // namespace quorvane::effects
