// The enhanced toon passes (enhanced_toon.wgsl): edge mask, composite and pack in one encoder
// (`quorvane.gpu.enhanced_toon.encoder`), submitted at once. The edge mask (one f32 a pixel)
// and the linear premultiplied field (four f32 a pixel) live in two working buffers that the
// caller hands in: the execution plan's scratch on the resident path, buffers of one call on
// the CPU-visible path.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct EnhancedToonParams {
  uint32_t width = 0, height = 0;
  uint32_t levels = 2;      // 2..16
  uint32_t aa_samples = 1;  // 2 or 3: the horizontal neighbours; 4 or more: all four
  float edge_threshold = 0, edge_strength = 0;
  float mix_value = 1;
  float coherence = 0.35f;
};
static_assert(sizeof(EnhancedToonParams) == 32);

struct EnhancedToonPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle edge, composite, pack;
};
// The pipeline table row "enhanced_toon": the composed program "enhanced-toon" (the
// "color-alpha" fragment, then the body) with entry points `build_coherent_edges` (`edge`),
// `composite_toon` (`composite`) and `pack_toon` (`pack`) on one layout.
void build_enhanced_toon_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The composed program text of the row.
std::expected<std::string, std::string> enhanced_toon_program_text();
// The row's pipelines in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const EnhancedToonPipelines*, std::string> shared_enhanced_toon_pipelines();

// Working buffers of at least W x H x 4 (`edge_field`) and W x H x 16 bytes (`media`).
BufferHandle make_toon_edge_field(const GpuContext& context, uint32_t width, uint32_t height);
BufferHandle make_toon_media(const GpuContext& context, uint32_t width, uint32_t height);

// With `mix_value` at most 0 the input itself, nothing recorded.
LayerBuffer encode_enhanced_toon_pass(const EnhancedToonPipelines& pipelines,
                                      const GpuContext& context, const EnhancedToonParams& params,
                                      wgpu::WGPUBuffer edge_field, wgpu::WGPUBuffer media,
                                      const LayerBuffer& input);

}  // namespace quorvane::gpu
