// The "crop" arm of `dispatch_effect`: the frame continues with the crop's own size.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/transform/crop.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_crop_arm(const CpuArmCall& call) {
  auto params = parse_crop_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::crop_effect, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_crop(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(out->bytes), out->width, out->height}};
}

}  // namespace quorvane::effects
