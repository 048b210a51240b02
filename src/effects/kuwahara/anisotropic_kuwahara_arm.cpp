// The "anisotropic_kuwahara" arms of `dispatch_effect` and of `execute_effect_resident`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/kuwahara/anisotropic_kuwahara.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the kernel radius and the
// structure tensor's blur.
void kuwahara_lengths_at_render_scale(AnisotropicKuwaharaParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.kernelRadius, p.kernelRadiusUnit, render_scale);
  runtime::scale_pixel_length(p.tensorBlurSigma, p.tensorBlurSigmaUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_anisotropic_kuwahara_arm(const CpuArmCall& call) {
  auto params = parse_anisotropic_kuwahara_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::anisotropic_kuwahara, std::move(params.error())));
  }
  kuwahara_lengths_at_render_scale(*params, call.request.render_scale);
  const DispatchRequest& request = call.request;
  auto out = apply_anisotropic_kuwahara(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

// The filter passes on the resident input, each on the previous pass's output, with the
// render's cancellation asked before every pass. A GPU that cannot run the first pass
// declines (the CPU-visible path then runs); a later pass's failure ends the effect, since
// the work of the earlier passes is already recorded.
ResidentResult run_anisotropic_kuwahara_resident_arm(const ResidentArmCall& call) {
  auto params = parse_anisotropic_kuwahara_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::anisotropic_kuwahara, std::move(params.error())));
  }
  kuwahara_lengths_at_render_scale(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const KuwaharaResolved r = resolve_anisotropic_kuwahara(*params, in->width, in->height);
  std::optional<gpu::LayerBuffer> current;
  for (uint32_t pass = 0; pass < r.iterations; ++pass) {
    if (runtime::is_render_cancelled()) {
      return std::unexpected(runtime::render_cancelled_error(
          "anisotropic_kuwahara cancelled at resident pass " + std::to_string(pass)));
    }
    auto out = anisotropic_kuwahara_encode(*in->context, current ? *current : *in->buffer, r);
    if (!out) {
      if (!current) return ResidentOutcome::not_resident();
      return std::unexpected(std::move(out.error()));
    }
    current = std::move(*out);
  }
  return one_pass_frame(std::move(*current), *in);
}

}  // namespace quorvane::effects
