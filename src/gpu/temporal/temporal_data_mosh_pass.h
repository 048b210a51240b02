// The temporal data mosh passes (temporal_data_mosh.wgsl): the block-matching `search`,
// one workgroup a block, then `reconstruct`, recorded into a given encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// The 48-byte block of both passes.
struct TemporalDataMoshParams {
  uint32_t width = 0, height = 0;
  uint32_t block_size = 0;     // px, 2..max(width, height, 1) (1 on a 1 x 1 frame)
  int32_t search_radius = 0;   // px, 0..max(width, height)
  float motion_scale = 0.0f;   // 0..4
  float residual_mix = 0.0f;   // 0..1
  float trail = 0.0f;          // 0..1
  float refresh = 0.0f;        // 0..1
  uint32_t seed = 0;
  uint32_t blocks_across = 0;  // ceil(width / block_size)
  uint32_t padding[2] = {};
};
static_assert(sizeof(TemporalDataMoshParams) == 48);

struct TemporalDataMoshPipelines {
  std::shared_ptr<const PassPipeline> search, reconstruct;
};

// The table row "temporal_data_mosh": entry points `search` and `reconstruct` of one module
// and one layout.
void build_temporal_data_mosh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The block's size is at least 1. Neither finishes nor submits.
LayerBuffer encode_temporal_data_mosh_pass(const TemporalDataMoshPipelines& pipelines,
                                           const GpuContext& context,
                                           wgpu::WGPUCommandEncoder encoder,
                                           const TemporalDataMoshParams& block,
                                           const LayerBuffer& current, const LayerBuffer& previous);

// Uploads both frames, records, submits and reads the W x H x 4 result back (or the
// read-back's error text). A frame beyond the device's largest storage binding fails with
// the limit (see check_frame_binding).
std::expected<std::vector<uint8_t>, std::string> encode_temporal_data_mosh(
    const TemporalDataMoshPipelines& pipelines, const GpuContext& context,
    const TemporalDataMoshParams& block, std::span<const uint8_t> current,
    std::span<const uint8_t> previous);

// The row's pipelines in the shared registry, or the registry's or the device's error.
std::expected<TemporalDataMoshPipelines, std::string> shared_temporal_data_mosh_pipelines();

}  // namespace quorvane::gpu
