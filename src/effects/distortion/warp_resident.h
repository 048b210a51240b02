// The GPU-resident form of the warps that run on the per-pixel block (distortion, mirror
// tile, tiny planet, Droste, texture displacement): the block recorded with the warp program
// on the resident input. The warp family's resident arms record their passes into the call's
// batch through `record_warp_resident`.
#pragma once

#include <memory>
#include <utility>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::effects {

enum class WarpProgram : uint8_t { warp, texture_displacement };

// A new resident frame, or not resident when the input is not a GPU buffer or the program is
// unavailable.
ResidentResult run_warp_block_resident(const ResidentArmCall& call,
                                       const runtime::PerPixelParams& block,
                                       WarpProgram program = WarpProgram::warp);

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
