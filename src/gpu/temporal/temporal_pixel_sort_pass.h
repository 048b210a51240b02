// The temporal pixel sort stages (temporal_pixel_sort.wgsl) on layer buffers: `segment`,
// then `merge` for span 1, 2, 4 ... below min(line length, interval), then `blend`, all
// recorded into one given encoder. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct TemporalPixelSortParams {
  uint32_t width = 0, height = 0;
  uint32_t interval = 1;  // chunk length in positions, 1..line length
  uint32_t vertical = 0;  // 1: along columns
  float threshold = 0.0f;
  float amount = 1.0f;
  uint32_t reverse = 0;
  uint32_t span = 1;
};
static_assert(sizeof(TemporalPixelSortParams) == 32);

struct TemporalPixelSortPipelines {
  PassPipeline segment, merge, blend;
};

std::expected<TemporalPixelSortPipelines, std::string> build_temporal_pixel_sort_pipelines(
    const GpuContext& context);

// Output `temporal_pixel_sort.out`; the previous frame has the current frame's size.
LayerBuffer encode_temporal_pixel_sort(const TemporalPixelSortPipelines& pipelines,
                                       const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                                       const TemporalPixelSortParams& block,
                                       const LayerBuffer& current, const LayerBuffer& previous);

std::expected<const TemporalPixelSortPipelines*, std::string> shared_temporal_pixel_sort_pipelines();

}  // namespace quorvane::gpu
