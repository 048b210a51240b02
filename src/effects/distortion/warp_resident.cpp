/*
 * Answers not resident unless the input is a GPU buffer of non-zero size with a context and a
 * pipeline at hand, then encodes one pass that keeps the input's size.
 */
#include "effects/distortion/warp_resident.h"

#include <memory>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::effects {

ResidentResult run_warp_block_resident(const ResidentArmCall& call,
                                       const runtime::PerPixelParams& block,
                                       WarpProgram program) {
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // The context must be tested here, since `record_warp_resident` dereferences it unchecked.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  auto pipeline = program == WarpProgram::warp ? gpu::shared_warp_pipeline()
                                               : gpu::shared_texture_displacement_pipeline();
  // The pipeline's error is dropped, and the caller sees only not resident.
  if (!pipeline) return ResidentOutcome::not_resident();
  return record_warp_resident(call, w, h, [&](auto encoder) {
    // Capturing by reference works because `record_warp_resident` runs the lambda before
    // returning.
    return gpu::encode_warp_pass(**pipeline, *call.gpu.context, encoder,
                                 std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)),
                                 w, h, *buffer);
  });
}

}  // namespace quorvane::effects
