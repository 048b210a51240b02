// The general filter family on GPU-resident frames: the plan of `filter_resident_params` as
// one per-pixel pass recorded into the walk's batch, the separable RGBA blur, the GPU
// unsharp mask (its error ends the effect), the input handed back, or a decline for names
// without a resident form.
#include <bit>
#include <variant>

#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/filter/filter_module.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/sharpen/sharpen_pass.h"

namespace quorvane::effects {

ResidentResult run_filter_resident_arm(const ResidentArmCall& call) {
  auto params = parse_photon_effect_params(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::filter, std::move(params.error())));
  }
  filter_lengths_at_render_scale(*params, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const FilterResidentPlan plan = filter_resident_params(*params, in->width, in->height);
  if (std::holds_alternative<FilterNotResident>(plan)) return ResidentOutcome::not_resident();
  if (std::holds_alternative<FilterUnchanged>(plan)) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto core = gpu::shared_core_pipelines();
  if (!core) return ResidentOutcome::not_resident();
  if (const auto* block = std::get_if<runtime::PerPixelParams>(&plan)) {
    auto per_pixel = gpu::shared_per_pixel_pipelines();
    if (!per_pixel) return ResidentOutcome::not_resident();
    static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
    ArmBatch arm_batch(call);
    return one_pass_frame(
        gpu::encode_per_pixel_resident(**per_pixel, *in->context, arm_batch.batch(),
                                       std::bit_cast<gpu::PerPixelParams>(*block), *in->buffer),
        *in);
  }
  // The remaining plans submit passes of their own, after the walk's open batch.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  if (const auto* blur = std::get_if<FilterSeparablePlan>(&plan)) {
    return one_pass_frame(gpu::encode_rgba_blur_separable((*core)->rgba_blur, *in->context,
                                                          in->width, in->height, *in->buffer,
                                                          blur->radius, blur->weights),
                          *in);
  }
  const auto& unsharp = std::get<FilterUnsharpPlan>(plan);
  auto out = gpu::encode_sharpen(in->width, in->height, unsharp.radius, unsharp.weights,
                                 unsharp.amount, unsharp.threshold, *in->buffer);
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
