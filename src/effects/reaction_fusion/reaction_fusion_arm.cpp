// The "reaction_fusion" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/reaction_fusion/reaction_fusion.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

// Runs the effect on pixels in memory. Parsing comes first, so a bad parameter is reported before
// work on the frame starts, and the result keeps the request's width and height.
std::expected<CpuArmResult, std::string> run_reaction_fusion_arm(const CpuArmCall& call) {
  auto params = parse_reaction_fusion_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::flow, std::move(params.error())));
  const DispatchRequest& r = call.request;
  // The scale has to be adjusted before the effect reads it; afterwards the pattern would be built
  // at the unadjusted size.
  runtime::scale_pixel_length(params->scale, params->scaleUnit, r.render_scale);
  auto out = apply_reaction_fusion(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects

namespace quorvane::effects {

// The resident arm: a cancelled render hands the input back; otherwise the material passes
// on the resident input, on an encoder of their own.
ResidentResult run_reaction_fusion_resident_arm(const ResidentArmCall& call) {
  auto params = parse_reaction_fusion_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::flow, std::move(params.error())));
  runtime::scale_pixel_length(params->scale, params->scaleUnit, call.request.render_scale);
  const auto in = one_pass_input(call);
  // Having no usable input is not an error here: the arm answers not_resident, whereas bad
  // parameters have already ended the call with an error.
  if (!in) return ResidentOutcome::not_resident();
  // Checked before the parameter block is built and the passes are encoded, so a cancelled render
  // encodes nothing here.
  if (runtime::is_render_cancelled()) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  const ReactionFusionGpuParams g = reaction_fusion_pattern_params(*params, in->width, in->height);
  auto out = gpu::encode_reaction_fusion(*in->context, g.block, *in->buffer, g.lut);
  // An encoding failure ends the call with its own error text, not with not_resident.
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
