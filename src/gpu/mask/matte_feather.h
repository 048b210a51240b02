// The feathered matte on the GPU (matte_feather.wgsl): derive a keep value per pixel from
// the luma key or colour key of the per-pixel block, blur the keep field three times with a
// box of 2R + 1 taps on each axis (the clamp-to-edge scalar blur), and multiply the frame's
// alpha by 1 - strength x (1 - keep). Labels `quorvane.gpu.matte_feather.<object>`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/blur/blur_passes.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct MatteFeatherPipelines {
  BindGroupLayoutHandle derive_bgl, apply_bgl;
  ComputePipelineHandle derive, apply;
};

// The registry's group "matte_feather".
void build_matte_feather_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const MatteFeatherPipelines>, std::string>
shared_matte_feather_pipelines();

// `block` is the 160-byte per-pixel block (kernel 11 luma key or 32 colour key). Errors:
// "Matte feather radius must be finite", "Matte feather radius R exceeds GPU shader limit".
std::expected<LayerBuffer, std::string> encode_matte_feather(
    const MatteFeatherPipelines& record, const GpuContext& context,
    const ScalarBlurPipelines& blur, std::span<const uint8_t, 160> block, const LayerBuffer& frame,
    uint32_t width, uint32_t height, float radius);

// The CPU-visible form on the shared context: upload, the passes, readback.
std::expected<std::vector<uint8_t>, std::string> run_matte_feather(
    std::span<const uint8_t, 160> block, std::span<const uint8_t> frame, uint32_t width,
    uint32_t height, float radius);

}  // namespace quorvane::gpu
