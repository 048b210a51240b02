// The temporal pixel sort stages (temporal_pixel_sort.wgsl) on layer buffers: `segment`,
// then `merge` for span 1, 2, 4 ... below min(line length, interval), then `blend`, all
// recorded into one given encoder. Nothing is read back.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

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
  std::shared_ptr<const PassPipeline> segment, merge, blend;
};

// The table row "temporal_pixel_sort": entry points `segment`, `merge` and `blend` of one
// module and one layout.
void build_temporal_pixel_sort_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Output `temporal_pixel_sort.out`; the previous frame has the current frame's size.
LayerBuffer encode_temporal_pixel_sort(const TemporalPixelSortPipelines& pipelines,
                                       const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                                       const TemporalPixelSortParams& block,
                                       const LayerBuffer& current, const LayerBuffer& previous);

// The row's pipelines in the shared registry, or the registry's or the device's error.
std::expected<TemporalPixelSortPipelines, std::string> shared_temporal_pixel_sort_pipelines();

}  // namespace quorvane::gpu
