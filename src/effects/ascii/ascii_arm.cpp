// The ASCII arms of `dispatch_effect` (a sub-kind of "texture") and of
// `execute_effect_resident`.
#include "effects/ascii/ascii.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the cell and the gap.
void ascii_lengths_at_render_scale(AsciiParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.cellSize, p.cellSizeUnit, render_scale);
  runtime::scale_pixel_length(p.cellGap, p.cellGapUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_ascii_arm(const CpuArmCall& call) {
  auto params = parse_ascii_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::ascii, std::move(params.error())));
  }
  ascii_lengths_at_render_scale(*params, call.request.render_scale);
  const DispatchRequest& request = call.request;
  auto out = apply_ascii(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

// The atlas for the frame size, then the passes on the resident input. A GPU that cannot
// run them (no programs, a frame beyond the largest binding) declines: the CPU kernels then
// run.
ResidentResult run_ascii_resident_arm(const ResidentArmCall& call) {
  auto params = parse_ascii_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::ascii, std::move(params.error())));
  }
  ascii_lengths_at_render_scale(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const AsciiGlyphAtlas atlas = build_ascii_atlas(*params, in->width, in->height);
  auto out = ascii_encode(*in->context, *in->buffer, in->width, in->height, *params, atlas);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
