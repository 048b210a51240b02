// The text effect's arm of `dispatch_effect`: reads the record, renders on the CPU at the
// render scale and, after every successful render (a pass-through of an empty text
// included), tells the front end the text's bounds through the application handle.
#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/text/text_bounds.h"
#include "effects/text/text_layout.h"
#include "effects/text/text_parameters.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_text_arm(const CpuArmCall& call) {
  auto params = parse_text_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::text_effect, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_text_effect(request.pixels, request.width, request.height, *params,
                               request.render_scale);
  if (!out) return std::unexpected(std::move(out.error()));
  if (const AppHandle* app = request.app) {
    emit_text_bounds(
        [app](std::string_view event, std::string_view payload) { app->send(event, payload); },
        request.effect_id, request.width, request.height, *params, out->measurement);
  }
  return CpuArmResult{CpuFrame{std::move(out->frame), request.width, request.height}};
}

}  // namespace quorvane::effects
