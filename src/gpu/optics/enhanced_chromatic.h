// The spectral chromatic aberration pass (enhanced_chromatic.wgsl): one compute pass over a
// packed RGBA8 frame, submitted at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct EnhancedChromaticParams {
  uint32_t width = 0, height = 0, samples = 1, radial = 0;
  float center_x = 0, center_y = 0, strength_px = 0, angle_rad = 0;
  float jitter = 0, seed = 19, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(EnhancedChromaticParams) == 48);

// The pipeline table row "enhanced_chromatic": the composed program
// "enhanced-chromatic-aberration" at `main`.
void build_enhanced_chromatic_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's pipeline in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const PassPipeline*, std::string> shared_enhanced_chromatic_pipeline();

LayerBuffer encode_enhanced_chromatic_pass(const PassPipeline& pipeline, const GpuContext& context,
                                           const EnhancedChromaticParams& block,
                                           const LayerBuffer& input);

// CPU bytes through the pass on the shared context; the context's or program's error text.
std::expected<Bytes, std::string> run_enhanced_chromatic(std::span<const uint8_t> pixels,
                                                         const EnhancedChromaticParams& block);

}  // namespace quorvane::gpu
