// The "fft_eq" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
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

namespace quorvane::effects {

// The resident arm: the identity equaliser hands the input back; otherwise the transform
// passes on the resident input, on encoders of their own.
ResidentResult run_fft_eq_resident_arm(const ResidentArmCall& call) {
  auto params = parse_fft_eq_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(ParameterError::fft_eq, std::move(params.error())));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const gpu::FftEqSettings s = fft_eq_settings(fft_eq_gpu_params(*params));
  if (gpu::fft_eq_is_identity(s)) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto out = gpu::run_fft_eq_gpu(*in->context, in->width, in->height, s, *in->buffer);
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
