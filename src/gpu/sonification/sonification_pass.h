// The sonification passes: the filter rack (sonification_rack.wgsl, entry `main`, 256 x 1
// workgroups, labels `quorvane.gpu.sonification.*`) and the rotated scan
// (sonification_scan.wgsl, entries `gather_scan` and `restore_scan`, labels
// `quorvane.gpu.sonification.scan.*`). A scan angle of exactly 0 filters the frame words in
// plain row order; any other angle gathers the rotated rows into one stream, filters it and
// restores the frame, all in one encoder.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/sonification/sonification_blocks.h"

namespace quorvane::gpu {

struct SonificationPipelines {
  BindGroupLayoutHandle rack_layout;
  ComputePipelineHandle rack;
  BindGroupLayoutHandle scan_layout;
  ComputePipelineHandle gather, restore;
};

std::expected<SonificationPipelines, std::string> build_sonification_pipelines(
    const GpuContext& context);

struct RackDispatch {
  uint32_t groups_x = 1, groups_y = 1, x_stride = 256;
};
// max(words, 1) words at 256 a group; beyond 65535 groups a second dimension.
RackDispatch sonification_rack_dispatch(uint64_t words);

// Records the filter pass over `words` output words into `encoder`.
void encode_sonification_pass(const SonificationPipelines& pipelines, const GpuContext& context,
                              const SonificationGpuParams& params, wgpu::WGPUBuffer input,
                              wgpu::WGPUBuffer output, uint64_t words,
                              wgpu::WGPUCommandEncoder encoder);

// A new width x height frame; submitted, not waited for.
LayerBuffer encode_sonification(const SonificationPipelines& pipelines, const GpuContext& context,
                                const SonificationGpuParams& params, uint32_t width,
                                uint32_t height, const LayerBuffer& source);

}  // namespace quorvane::gpu
