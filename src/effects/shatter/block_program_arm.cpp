/*
 * Records a single kernel pass on an input that already lives on the GPU. Both functions fetch
 * that input, build the block from its size and return the same buffer if there is nothing to
 * draw. They differ in the handling of the walk's open batch: the block program submits it before
 * its own pass, while the per-pixel program records into it.
 */
#include "effects/shatter/block_program_arm.h"

#include <bit>

#include "effects/dispatch/one_pass_arms.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/glass/glass_cells_pass.h"

namespace quorvane::effects {

ResidentResult run_block_program_resident(
    const ResidentArmCall& call, std::string_view program,
    const std::function<runtime::PerPixelParams(uint32_t, uint32_t)>& block,
    const std::function<bool(const runtime::PerPixelParams&)>& draws_nothing) {
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  const runtime::PerPixelParams b = block(in->width, in->height);
  if (draws_nothing(b)) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  // The bit cast copies bytes without looking at fields, so equal size is not enough: both structs
  // must also keep their fields in the same order.
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  auto out = gpu::encode_block_program(program, *in->context, std::bit_cast<gpu::PerPixelParams>(b),
                                       *in->buffer);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

ResidentResult run_per_pixel_program_resident(
    const ResidentArmCall& call,
    const std::function<std::optional<runtime::PerPixelParams>(uint32_t, uint32_t)>& block) {
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const auto b = block(in->width, in->height);
  if (!b) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto per_pixel = gpu::shared_per_pixel_pipelines();
  if (!per_pixel) return ResidentOutcome::not_resident();
  // Created after the early returns, so a declined or unchanged call opens no batch here. It must
  // outlive the encode call, which records into the batch it provides.
  ArmBatch arm_batch(call);
  gpu::LayerBuffer out =
      gpu::encode_per_pixel_resident(**per_pixel, *in->context, arm_batch.batch(),
                                     std::bit_cast<gpu::PerPixelParams>(*b), *in->buffer);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
