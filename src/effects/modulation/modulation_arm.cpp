// The "modulation" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/modulation/modulation.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {
// The stamp size and the chromatic split (always in pixels) at the render scale.
void scale_modulation_pixel_lengths(ModulationParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.pixelSize, p.pixelSizeUnit, render_scale);
  p.rgbChromaOffset *= runtime::pixel_length_factor(render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_modulation_arm(const CpuArmCall& call) {
  auto params = parse_modulation_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::modulation, std::move(params.error())));
  const DispatchRequest& r = call.request;
  scale_modulation_pixel_lengths(*params, r.render_scale);
  auto out = run_modulation(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects

namespace quorvane::effects {

// The resident arm: the carrier passes on the resident input, on an encoder of their own.
ResidentResult run_modulation_resident_arm(const ResidentArmCall& call) {
  auto params = parse_modulation_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::modulation, std::move(params.error())));
  scale_modulation_pixel_lengths(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const ModulationGpuParams g = modulation_resident_params(*params, in->width, in->height);
  auto out = gpu::encode_modulation(*in->context, g.block, g.palette, *in->buffer);
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
