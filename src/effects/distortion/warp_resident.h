// The GPU-resident form of the warps that run on the per-pixel block (distortion, mirror
// tile, tiny planet, Droste, texture displacement): the block recorded with the warp program
// on the resident input. The warp family's resident arms record their passes into the call's
// batch through `record_warp_resident`.
#pragma once

#include <memory>
#include <utility>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/field_composite/field_composite_pass.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::effects {

enum class WarpProgram : uint8_t { warp, texture_displacement };

// A new resident frame, or not resident when the input is not a GPU buffer or the program is
// unavailable.
ResidentResult run_warp_block_resident(const ResidentArmCall& call,
                                       const runtime::PerPixelParams& block,
                                       WarpProgram program = WarpProgram::warp);

// With "regionField" among the call's resident fields, the arm's new frame `out` blended over
// the arm's input through that field (the passes recorded into the open batch are submitted
// first, so that the blend reads what they wrote); any other outcome is returned as it is.
inline ResidentResult composite_region_resident(const ResidentArmCall& call, ResidentResult out) {
  const gpu::LayerBuffer* region = resident_field_buffer(call, "regionField");
  if (region == nullptr || !out || out->kind != ResidentOutcomeKind::frame) return out;
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const gpu::LayerBuffer* input = layer_buffer_of(ResidentFrame{w, h, nullptr, call.input_buffer});
  const gpu::LayerBuffer* warped = layer_buffer_of(out->frame);
  if (input == nullptr || warped == nullptr || !call.gpu.context || out->frame.width != w ||
      out->frame.height != h) {
    return out;
  }
  auto core = gpu::shared_core_pipelines();
  if (!core) return std::unexpected(std::move(core.error()));
  const gpu::GpuContext& context = *call.gpu.context;
  if (call.request.batch != nullptr) gpu::submit_resident_batch(context, *call.request.batch);
  gpu::LayerBuffer blended = gpu::encode_field_composite_pass((*core)->field_composite, context, w,
                                                              h, *input, *warped, *region);
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(blended)), w, h));
}

// Records the pass that `encode(encoder)` adds into the call's batch (the walk's open batch,
// or a batch of the arm's own, submitted when the arm ends), counts it as one pass, and
// answers the new frame of out_width x out_height. The call must carry a GPU context.
template <class Encode>
ResidentResult record_warp_resident(const ResidentArmCall& call, uint32_t out_width,
                                    uint32_t out_height, Encode&& encode) {
  ArmBatch arm_batch(call);
  const gpu::GpuContext& context = *call.gpu.context;
  gpu::ResidentBatch& batch = arm_batch.batch();
  gpu::LayerBuffer out = std::forward<Encode>(encode)(gpu::resident_batch_encoder(context, batch));
  gpu::count_resident_pass(context, batch);
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), out_width, out_height));
}

}  // namespace quorvane::effects
