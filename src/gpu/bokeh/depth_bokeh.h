// The depth bokeh pass (depth_bokeh.wgsl): an aperture-shaped gather whose radius follows a
// depth field (one f32 a pixel, 0 sharp, 1 the full radius), submitted at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct DepthBokehParams {
  uint32_t width = 0, height = 0, shape_id = 0, sides = 0;
  uint32_t tap_count = 16, _pad0 = 0, _pad1 = 0, _pad2 = 0;
  float max_radius = 0, rotation = 0, threshold = 0, gain = 0;
  float power = 1, rim_strength = 0, _pad3 = 0, _pad4 = 0;
};
static_assert(sizeof(DepthBokehParams) == 64);

// The pipeline table row "depth_bokeh": the composed program "depth-bokeh" at `main`.
void build_depth_bokeh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's pipeline in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const PassPipeline*, std::string> shared_depth_bokeh_pipeline();

LayerBuffer encode_depth_bokeh(const PassPipeline& pipeline, const GpuContext& context,
                               const DepthBokehParams& block, const LayerBuffer& input,
                               const LayerBuffer& depth_field);

// CPU bytes and a depth field of width x height values through the pass on the shared
// context; the context's or program's error text.
std::expected<Bytes, std::string> run_depth_bokeh(std::span<const uint8_t> pixels,
                                                  std::span<const float> depth_field,
                                                  const DepthBokehParams& block);

}  // namespace quorvane::gpu
