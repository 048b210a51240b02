// The warps of the "distortion" umbrella in `dispatch_effect`: every warp sub-kind, and
// "distortion" itself, which keeps the record's own `distortionType`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/distortion/distortion_kernel.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

// Lengths in pixels follow the render scale (effects/runtime/units.h): the amplitude, the tear
// and smear lengths, and the phoenix and mirage pattern sizes (always pixels).
void distortion_lengths_at_render_scale(DistortionParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.amplitude, p.amplitudeUnit, render_scale);
  runtime::scale_pixel_length(p.tearDistance, p.tearDistanceUnit, render_scale);
  runtime::scale_pixel_length(p.tearBandScale, p.tearBandScaleUnit, render_scale);
  runtime::scale_pixel_length(p.smearDistance, p.smearDistanceUnit, render_scale);
  runtime::scale_pixel_length(p.smearStreakScale, p.smearStreakScaleUnit, render_scale);
  const float factor = runtime::pixel_length_factor(render_scale);
  p.phoenixScale *= factor;
  p.mirageScale *= factor;
}

}  // namespace

std::expected<CpuArmResult, std::string> run_distortion_arm(const CpuArmCall& call) {
  auto params = parse_distortion_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::distortion, std::move(params.error())));
  }
  if (call.kind != "distortion") params->distortionType = std::string(call.kind);
  const DispatchRequest& request = call.request;
  distortion_lengths_at_render_scale(*params, request.render_scale);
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
  distortion_lengths_at_render_scale(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  auto resolved = distortion_resident_params(*params, w, h);
  if (!resolved) return ResidentOutcome::not_resident();  // no resident form
  return composite_region_resident(
      call, run_warp_block_resident(call, resolve_distortion_params(*resolved, w, h)));
}

}  // namespace quorvane::effects
