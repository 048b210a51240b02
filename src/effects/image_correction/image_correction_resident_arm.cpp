// The "image_correction" arm of `execute_effect_resident`: the record's block as one pass of
// the image-correction program, recorded into the walk's open batch.
#include <bit>

#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/image_correction/image_correction_module.h"
#include "gpu/image_correction/image_correction_pass.h"

namespace quorvane::effects {

static_assert(sizeof(gpu::ImageCorrectionParams) == sizeof(ImageCorrectionParams));

// Declines (the CPU-visible path then runs) as `one_pass_input` says, when the curve is not
// the identity (curves run on the CPU only) and when the pass cannot be recorded. A record
// whose every stage is at its neutral settings hands the input back, as the CPU path hands
// back a plain copy.
ResidentResult run_image_correction_resident_arm(const ResidentArmCall& call) {
  auto params = parse_image_correction_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::image_correction, std::move(params.error())));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const auto block = resolve_image_correction_params(*params, in->width, in->height);
  if (!block) return ResidentOutcome::not_resident();
  if (image_correction_active_stages(*params).empty()) {
    return ResidentOutcome::unchanged(
        ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  ArmBatch arm_batch(call);
  auto out = gpu::image_correction_resident(
      arm_batch.batch(), std::bit_cast<gpu::ImageCorrectionParams>(*block), *in->buffer);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
