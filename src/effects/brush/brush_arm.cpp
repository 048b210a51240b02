// The "brush" arms of `dispatch_effect` and of `execute_effect_resident`: the record's
// strokes at the render scale.
#include "effects/brush/brush.h"
#include "effects/brush/brush_parameters.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_brush_arm(const CpuArmCall& call) {
  auto params = parse_brush_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::brush, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_brush_strokes(request.pixels, request.width, request.height,
                                 request.render_scale, params->strokes);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

// One pass per gesture run on the resident input (its own base for erasing); nothing to
// paint hands the input back. A GPU that cannot run the pass declines: the CPU passes then
// run.
ResidentResult run_brush_resident_arm(const ResidentArmCall& call) {
  auto params = parse_brush_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::brush, std::move(params.error())));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const ResidentFrame input{in->width, in->height, nullptr, call.input_buffer};
  if (params->strokes.empty()) return ResidentOutcome::unchanged(input);
  auto dabs = resolve_brush_dabs(params->strokes, in->width, in->height, call.request.render_scale);
  if (!dabs) return std::unexpected(std::move(dabs.error()));
  const std::vector<gpu::GpuBrushRun> runs = brush_gpu_runs(in->width, in->height, *dabs);
  if (runs.empty()) return ResidentOutcome::unchanged(input);
  auto out = brush_encode(*in->context, *in->buffer, in->width, in->height, runs);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
