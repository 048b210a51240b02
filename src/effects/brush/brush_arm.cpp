// The "brush" arm of `dispatch_effect`: the record's strokes at the render scale.
#include "effects/brush/brush.h"
#include "effects/brush/brush_parameters.h"
#include "effects/dispatch/effect_dispatch.h"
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

}  // namespace quorvane::effects
