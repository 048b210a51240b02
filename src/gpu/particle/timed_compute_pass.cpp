/*
 * Wraps pass recording and submission so that callers write one code path whether timing is on or
 * off. The timer travels as an optional: begun before the passes, lent to each one, and consumed
 * at submission.
 */
#include "gpu/particle/timed_compute_pass.h"

#include <utility>

namespace quorvane::gpu {

std::optional<GpuPassTimer> begin_particle_pass_timer(const GpuContext& context,
                                                      std::string_view pipeline,
                                                      std::span<const std::string_view> passes) {
  return begin_gpu_pass_timer(context.device.get(), context.gpu_timing, pipeline, passes);
}

void record_timed_compute_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                               wgpu::WGPUComputePipeline pipeline, wgpu::WGPUBindGroup bind_group,
                               uint32_t groups_x, uint32_t groups_y,
                               const std::optional<GpuPassTimer>& timer, size_t index) {
  wgpu::WGPUPassTimestampWrites writes{};
  if (timer) writes = timer->timestamp_writes(index);
  record_compute_pass(encoder, label, pipeline, bind_group, groups_x, groups_y,
                      timer ? &writes : nullptr);
}

void submit_timed_encoder(const GpuContext& context, CommandEncoderHandle encoder,
                          std::optional<GpuPassTimer> timer) {
  // Resolving is itself recorded into the encoder, so it must precede the submit, which consumes
  // the encoder; the readback can start only after that submission.
  if (timer) resolve_gpu_pass_timer(*timer, encoder.get());
  submit_encoder(context, std::move(encoder));
  if (timer) finish_gpu_pass_timer(std::move(*timer), context);
}

}  // namespace quorvane::gpu
