// The reaction fusion material passes (reaction_fusion.wgsl): an optional quarter-size source
// field (averaged, then blurred), an optional field pass for the outputs that need its
// gradient, and the material pass that maps the field to colour.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct PatternParams {
  uint32_t width = 0, height = 0, pattern = 1, output_mode = 3;
  uint32_t seed = 0, invert_output = 0, invert_colormap = 0, _pad0 = 0;
  float scale = 72.0f, sharpness = 1.75f, warp = 0.58f, inhibition = 0.68f;
  float source_influence = 0.62f, composite_opacity = 0.62f, contrast = 1.08f, gamma = 1.0f;
  float composite_r = 1.0f, composite_g = 0.0f, composite_b = 0.964f, phase = 0.0f;
  float detail = 5.0f, roughness = 2.03f, falloff = 0.52f, warp_scale = 1.55f;
  uint32_t warp_iterations = 1;
  float ridge_sharpness = 2.0f, field_blend = 0.5f, anisotropy = 0.0f;
  float aniso_angle = 0.0f, light_angle = 0.0f, light_elevation = 0.0f, light_strength = 1.0f;
  float duo_r = 0.0f, duo_g = 0.0f, duo_b = 0.0f;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(PatternParams) == 144);

using FusionColorTable = std::array<uint32_t, 256>;

// The registry row "reaction_fusion": one layout, the entry points prepare_source, blur_x,
// blur_y, generate_field and main as "reaction_fusion.<entry>".
void build_reaction_fusion_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

std::expected<LayerBuffer, std::string> encode_reaction_fusion(const GpuContext& context,
                                                               const PatternParams& params,
                                                               const LayerBuffer& input,
                                                               const FusionColorTable& lut);

// The pass on the shared context (its creation error text unchanged).
std::expected<LayerBuffer, std::string> reaction_fusion_resident(const PatternParams& params,
                                                                 const LayerBuffer& input,
                                                                 const FusionColorTable& lut);

}  // namespace quorvane::gpu
