// The pixelate arms of `dispatch_effect` (a sub-kind of "data_corruption") and of
// `execute_effect_resident`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/pixelate/pixelate.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

// Pixel sizes and the grid's shift (always pixels) follow the render scale
// (effects/runtime/units.h).
void pixelate_lengths_at_render_scale(PixelateParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.blockWidth, p.blockWidthUnit, render_scale);
  runtime::scale_pixel_length(p.blockHeight, p.blockHeightUnit, render_scale);
  p.offsetX *= runtime::pixel_length_factor(render_scale);
  p.offsetY *= runtime::pixel_length_factor(render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_pixelate_arm(const CpuArmCall& call) {
  auto params = parse_pixelate_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::pixelate, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  pixelate_lengths_at_render_scale(*params, request.render_scale);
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
  pixelate_lengths_at_render_scale(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const PixelateResolved r = pixelate_resident_params(*params, in->width, in->height);
  if (r.sample == PixelateSample::median) return ResidentOutcome::not_resident();
  auto out = pixelate_encode(*in->context, *in->buffer, in->width, in->height, r);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
