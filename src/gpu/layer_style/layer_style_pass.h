// The layer style on the GPU: the style mask built with the passes of the GPU mask pipeline
// (derive, offset, dilate, erode, subtract) and the resident scalar box blur, then the solid
// colour composited through it over or behind the frame; one encoder, one submission. The
// CPU twin is the effects' composite_layer_style_mask.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/blur/blur_passes.h"
#include "gpu/mask/mask_pipeline_pass.h"

namespace quorvane::gpu {

// The resolved style: lengths in pixels, the drop shadow's offset, the colour in 0..1.
struct LayerStylePlan {
  enum class Mask : uint8_t { stroke_inside, stroke_center, stroke_outside, outer_glow, drop_shadow };
  Mask mask = Mask::drop_shadow;
  uint32_t width_px = 0;  // the stroke width (the half width for a centre stroke)
  uint32_t spread_px = 0;  // the glow's or the shadow's spread
  uint32_t blur_px = 0;
  int32_t dx = 0, dy = 0;
  std::array<float, 3> colour{0, 0, 0};
  float opacity = 1;
  uint32_t placement = 0;  // 1 over the source, 0 behind it
};

// The output frame (`quorvane.gpu.mask_pipeline.composite.out`); `caster` replaces the
// frame's alpha as a drop shadow's source when given.
LayerBuffer encode_layer_style(const MaskPipelines& masks, const PassPipeline& scalar_blur,
                               const GpuContext& context, const LayerBuffer& input, uint32_t width,
                               uint32_t height, const LayerStylePlan& plan,
                               const LayerBuffer* caster = nullptr);

// CPU bytes through the style on the shared context; the caster as one f32 a pixel (empty:
// none). The context's or the programs' error text.
std::expected<Bytes, std::string> run_layer_style_gpu(std::span<const uint8_t> pixels,
                                                      uint32_t width, uint32_t height,
                                                      const LayerStylePlan& plan,
                                                      std::span<const float> caster = {});

}  // namespace quorvane::gpu
