// The puppet warp pass (puppet_warp.wgsl): a deformed triangle mesh rasterised in reverse.
// The CPU builds a tile index of 32 x 32 pixel tiles (two words per tile, start and count,
// then the tiles' triangle lists in tile order) so each pixel tests only nearby triangles.
// Labels `quorvane.gpu.puppet_warp.*`: buffers `.out`, `.params`, `.triangles`, `.tiles`,
// bind group `.bg`, pass `.pass`, and for the standalone run encoder `.enc`. The program is
// the registry's group "puppet_warp".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct PuppetWarpPassParams {
  uint32_t width = 0, height = 0, triangle_count = 0, bilinear = 1;
};
static_assert(sizeof(PuppetWarpPassParams) == 16);

// One triangle: deformed a.xy b.xy | deformed c.xy, depth key, 0 | rest a.xy b.xy | rest c.xy, 0, 0.
using PuppetWarpTriangle = std::array<float, 16>;

// The tile index of the triangles (in list order) over a width x height frame.
std::vector<uint32_t> puppet_warp_tile_index(uint32_t width, uint32_t height,
                                             std::span<const PuppetWarpTriangle> triangles);

void build_puppet_warp_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The program of the shared registry, or its error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_puppet_warp_pipeline();

// Records the pass into the open `encoder` (it does not submit).
LayerBuffer encode_puppet_warp(const PassPipeline& record, const GpuContext& context,
                               wgpu::WGPUCommandEncoder encoder, const PuppetWarpPassParams& params,
                               std::span<const PuppetWarpTriangle> triangles,
                               const LayerBuffer& input);

// Upload, pass, readback; a copy of the input when the width, height or triangle count is 0.
std::expected<std::vector<uint8_t>, std::string> run_puppet_warp_gpu(
    const PassPipeline& record, const GpuContext& context, const PuppetWarpPassParams& params,
    std::span<const PuppetWarpTriangle> triangles, std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
