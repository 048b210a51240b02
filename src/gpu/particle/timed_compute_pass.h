// Compute passes of the scatter and pyro encoders with optional GPU pass timing: with a
// timer, pass `index` of the sequence writes its begin and end timestamps into the timer's
// queries 2 x index and 2 x index + 1; without one the pass is recorded untimed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gpu/layer/pass_support.h"
#include "gpu/timing/gpu_pass_timing.h"

namespace quorvane::gpu {

// The timer of one encoder's pass sequence when the context's timing switch is on.
std::optional<GpuPassTimer> begin_particle_pass_timer(const GpuContext& context,
                                                      std::string_view pipeline,
                                                      std::span<const std::string_view> passes);

// Pipeline, bind group 0 and a (groups_x, groups_y) dispatch in one compute pass.
void record_timed_compute_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                               wgpu::WGPUComputePipeline pipeline, wgpu::WGPUBindGroup bind_group,
                               uint32_t groups_x, uint32_t groups_y,
                               const std::optional<GpuPassTimer>& timer, size_t index);

// Resolves the timer into the encoder, submits it, then hands the timer its readback.
void submit_timed_encoder(const GpuContext& context, CommandEncoderHandle encoder,
                          std::optional<GpuPassTimer> timer);

}  // namespace quorvane::gpu
