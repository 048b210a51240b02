// The glow arm of `dispatch_effect` (effect type "glow" and the surface sub-kind "glow"): the
// plan is checked right after the record is read, before the kernel test.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/glow/glow.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_glow_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_glow_parameters, call.parameters, ParameterError::glow);
  if (!record) return std::unexpected(std::move(record.error()));
  if (call.plan == nullptr) return std::unexpected("Glow execution plan missing");
  const DispatchRequest& r = call.request;
  const auto k = glow_kernel_params(*record, r.width, r.height);
  if (!k) return CpuArmResult{CpuFrame{{r.pixels.begin(), r.pixels.end()}, r.width, r.height}};
  auto out = run_glow(r.pixels, r.width, r.height, *k);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
