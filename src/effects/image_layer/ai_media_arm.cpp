// The arm of the effect types "ai_image" and "ai_video": an image layer whose source kind
// "video" draws the video frame and every other kind, "live" included, the imported image.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/image_layer/image_layer_render.h"
#include "effects/image_layer/image_parameters.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_ai_media_arm(const CpuArmCall& call) {
  auto params = read_effect_parameters([](const qj::Value& v) { return parse_image_parameters(v); },
                                       call.parameters, ParameterError::ai_media);
  if (!params) return std::unexpected(std::move(params.error()));
  if (params->sourceKind != ImageSourceKind::live) return run_image_arm(call);
  qj::Value as_image = call.parameters;
  as_image["sourceKind"] = "image";
  const CpuArmCall image_call{call.request, as_image, call.kind, call.plan, call.resolve_field};
  return run_image_arm(image_call);
}

}  // namespace quorvane::effects
