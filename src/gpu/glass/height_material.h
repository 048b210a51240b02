// The enhanced height material: a refractive surface over a height field (frosted glass,
// caustic glass, crystal facets, drops). `build_normals` turns the height field and the
// kind's procedural relief into a normal field; `render_material` refracts, blurs, disperses
// and absorbs the frame through it, lights it and mixes it over the source in linear light.
// Frosted glass with a blur radius above 4 pixels samples a pyramid of halved, premultiplied
// linear copies of the frame (`reduce_transmission`) instead of gathering a wide radius.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"
#include "gpu/plan/execution_plan.h"

namespace quorvane::gpu {

// The uniform block of the passes (160 bytes, 40 four-byte words in this order).
struct HeightMaterialParams {
  uint32_t width = 0, height = 0;
  uint32_t kind = 0;  // 5 frosted glass, 6 caustic glass, 8 crystal facets, 9 drops
  uint32_t sample_taps = 1;
  float normal_strength = 0, thickness_px = 0, ior = 1, roughness = 0, dispersion_px = 0;
  float fresnel = 0, specular = 0, mix_amount = 0, perturbation = 0, feature_scale_px = 1;
  float seed = 0, flow = 0, anisotropy = 0, light_x = 0, light_y = 0, caustic = 0;
  float caustic_sharpness = 0;
  float center_x = 0, center_y = 0;  // caustic glass: rotation; crystal: bevel px, jitter
  float radius_px = 0, feather = 0;
  float absorption_r = 0, absorption_g = 0, absorption_b = 0;
  float strength = 0, rim = 0, ambient = 0, shadow = 0;
  uint32_t blur_width = 1, blur_height = 1;
  float blur_scale = 1, blur_lod = 0;
  // What the per-pixel height and normal differences of the caustic focus are multiplied by,
  // so that a pattern sized in percent focuses alike at every frame size and render scale.
  float derivative_scale = 1;
  float pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(HeightMaterialParams) == 160);

// The table rows of the two programs: "enhanced_height_material" (entry points
// `build_normals` and `render_material` on one pipeline layout of two groups) and
// "material_transmission" (`reduce_transmission`).
void build_enhanced_height_material_group(PipelineGroupBuilder& builder,
                                          GpuPipelineRegistry& registry);
void build_material_transmission_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The passes over `frame` (packed RGBA8 words) and `height_field` (one f32 a pixel) of the
// params' size, in one encoder submitted at once: the plan's scratch "normal-field" holds the
// normals. The output frame, or the plan's scratch error, "<kind> pass `normal-field` has
// no scratch output" or the program's error.
std::expected<LayerBuffer, std::string> encode_enhanced_height_material(
    const GpuContext& context, const HeightMaterialParams& params,
    const EffectExecutionPlan& plan, const LayerBuffer& height_field, const LayerBuffer& frame);

}  // namespace quorvane::gpu
