// The "fft_eq" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/fft_equalizer/fft_eq.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_fft_eq_arm(const CpuArmCall& call) {
  auto params = parse_fft_eq_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::fft_eq, std::move(params.error())));
  const DispatchRequest& r = call.request;
  auto out = apply_fft_eq(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
