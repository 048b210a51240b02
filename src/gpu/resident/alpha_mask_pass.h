// The alpha-mask pass (alpha_mask.wgsl): a GPU-resident layer's alpha multiplied by a mask
// of one byte a pixel, exactly as the CPU's multiply_alpha_by_mask does it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The table row of the program (group "alpha_mask") and its pipeline from the shared
// registry.
void build_alpha_mask_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_alpha_mask_pipeline();

// Uploads the mask (width x height values) and records the pass into `encoder`; the output
// `quorvane.gpu.alpha_mask.out` has the layer's size.
LayerBuffer encode_alpha_mask_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   wgpu::WGPUCommandEncoder encoder, const LayerBuffer& layer,
                                   uint32_t width, uint32_t height, std::span<const uint8_t> mask);

}  // namespace quorvane::gpu
