// The liquify pass (liquify.wgsl): the brush anchors in pixel space, summed per output
// pixel. Labels `quorvane.gpu.liquify.*`: buffers `.out`, `.params`, `.anchors`, bind group
// `.bg`, pass `.pass`, and for the standalone run encoder `.enc`. The program is the
// registry's group "liquify".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct LiquifyParams {
  uint32_t width = 0, height = 0, anchor_count = 0;
  uint32_t boundary = 0;  // 0 clamp, 1 wrap, 2 mirror
  uint32_t bilinear = 1;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(LiquifyParams) == 32);

struct LiquifyGpuAnchor {
  uint32_t kind = 0, _meta0 = 0, _meta1 = 0, _meta2 = 0;  // 0 forward warp, 1 twirl, 2 pucker, 3 bloat
  float center_x = 0, center_y = 0, push_x = 0, push_y = 0;
  float strength = 0, inv_two_sigma_sq = 0, taper_start_sq = 0, sigma_cutoff_sq = 0;
};
static_assert(sizeof(LiquifyGpuAnchor) == 48);

void build_liquify_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_liquify_pipeline();

// Records the pass into the open `encoder` (it does not submit).
LayerBuffer encode_liquify(const PassPipeline& record, const GpuContext& context,
                           wgpu::WGPUCommandEncoder encoder, const LiquifyParams& params,
                           std::span<const LiquifyGpuAnchor> anchors, const LayerBuffer& input);

// Upload, pass and readback on the shared context.
std::expected<std::vector<uint8_t>, std::string> run_liquify_gpu(
    const LiquifyParams& params, std::span<const LiquifyGpuAnchor> anchors,
    std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
