// The "crop" arm of `dispatch_effect`: the frame continues with the crop's own size.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/transform/crop.h"
#include "gpu/crop/crop_pass.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

// The parameters are parsed before the pixels are touched. A parse failure is wrapped by
// parameter_error with this arm's own code, while an error from apply_crop is passed on unwrapped.
std::expected<CpuArmResult, std::string> run_crop_arm(const CpuArmCall& call) {
  auto params = parse_crop_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::crop_effect, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = apply_crop(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  // The size is taken from the crop result, not from the request, because the crop may change it.
  // The bytes are moved, so `out` is spent afterwards.
  return CpuArmResult{CpuFrame{std::move(out->bytes), out->width, out->height}};
}

// Unreadable parameters and a failed GPU pass are errors. A case this arm cannot take returns
// not_resident, and an identity crop hands back the input frame without recording a pass.
ResidentResult run_crop_resident_arm(const ResidentArmCall& call) {
  auto params = parse_crop_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::crop_resident, std::move(params.error())));
  }
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // Tested before the crop is measured, so the identity check and crop_geometry see non-zero sides
  // and the later dereferences of `buffer` and the context are valid.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  if (crop_is_identity(*params, w, h)) return ResidentOutcome::unchanged(input);
  const CropGeometry g = crop_geometry(*params, w, h);
  // An enlarged crop beyond the GPU's largest storage binding (the input was checked before
  // the arm) is cropped by the CPU-visible path, which takes the CPU kernel.
  if (!gpu::check_frame_binding(*call.gpu.context, "crop", g.out_width, g.out_height)) {
    return ResidentOutcome::not_resident();
  }
  // Built after the last not_resident return, so a declined frame has no batch. The crop is
  // recorded into this batch, not one of its own.
  ArmBatch arm_batch(call);
  auto out = gpu::crop_resident(w, h, g.out_width, g.out_height, g.rect_w, g.rect_h,
                                g.anchor_local_x, g.anchor_local_y, g.anchor_world_x,
                                g.anchor_world_y, g.theta, g.canvas_rotate, g.flip_horizontal,
                                g.flip_vertical, *buffer, &arm_batch.batch());
  if (!out) return std::unexpected(std::move(out.error()));
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), g.out_width, g.out_height));
}

}  // namespace quorvane::effects
